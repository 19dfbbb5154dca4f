/*
 * Looks headers up by a linear, case-blind scan of the received lines; the length is parsed from
 * the first match.
 */
#include "platform/UrlResponse.h"

#include <strings.h>

#include <cerrno>
#include <cstdlib>

namespace platform {

std::optional<std::string> UrlResponse::header(const std::string& name) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  }
  return std::nullopt;
}

std::vector<std::string> UrlResponse::headerValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) values.push_back(h.second);
  }
  return values;
}

std::optional<long long> UrlResponse::expectedLength() const {
  std::optional<std::string> value = header("Content-Length");
  // An empty value needs its own test, since strtoll would read it as a valid 0.
  if (!value || value->empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long long n = std::strtoll(value->c_str(), &end, 10);
  // Refuses overflow, trailing text such as "12abc", and negatives.
  if (errno != 0 || *end != '\0' || n < 0) return std::nullopt;
  return n;
}

}  // namespace platform
