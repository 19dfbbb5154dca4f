#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Url.h"

namespace platform {

// The status line and header lines of an answer, as received (several
// lines of one name kept in order), looked up without regard to case.
struct UrlResponse {
  explicit UrlResponse(Url from) : url(std::move(from)) {}

  Url url;  // the URL that answered (the last one after redirects)
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;

  // The first value of the header, if present.
  std::optional<std::string> header(const std::string& name) const;
  // Every value of the header, in order.
  std::vector<std::string> headerValues(const std::string& name) const;
  // Content-Length when present and a number.
  std::optional<long long> expectedLength() const;
};

}  // namespace platform
