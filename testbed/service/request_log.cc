#include "request_log.h"

#include <cstdio>

namespace service {

void RequestLog::add(const LoggedRequest& r) {
  std::string line = escapeField(r.method) + "\t" + escapeField(r.target) + "\t" +
                     std::to_string(r.status) + "\t" + escapeField(r.cookieHeader) + "\t" +
                     escapeField(r.body);
  for (const auto& c : r.cookies) line += "\t" + escapeField(c.first) + "=" + escapeField(c.second);
  lines_.push_back(line);
  // The same line on standard output, for a person reading a failed test.
  printf("request %s\n", line.c_str());
  fflush(stdout);
}

std::string RequestLog::text() const {
  std::string out;
  for (const std::string& line : lines_) out += line + "\n";
  return out;
}

}  // namespace service
