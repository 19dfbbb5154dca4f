// The log of the requests the service answered, in arrival order, as the
// test fixture reads it: one line per request, tab-separated fields (method,
// target, status, cookie header, body, then "name=value" per cookie), each
// part escaped so that no field holds a tab, line end or "=".
#ifndef TESTBED_SERVICE_REQUEST_LOG_H_
#define TESTBED_SERVICE_REQUEST_LOG_H_

#include <string>
#include <vector>

#include "wire_text.h"

namespace service {

using testbed::NameValues;
using testbed::escapeField;

struct LoggedRequest {
  std::string method;
  std::string target;
  int status = 0;
  std::string cookieHeader;
  NameValues cookies;
  std::string body;
};

class RequestLog {
 public:
  void add(const LoggedRequest& request);
  void clear() { lines_.clear(); }
  std::string text() const;

 private:
  std::vector<std::string> lines_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_REQUEST_LOG_H_
