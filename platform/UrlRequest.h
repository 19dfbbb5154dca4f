#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/Url.h"

namespace platform {

class CookieStorage;

// What a UrlConnection sends: method, URL, header lines, body, the idle
// time-out, and whether credentials and cookies take part.
struct UrlRequest {
  explicit UrlRequest(Url target) : url(std::move(target)) {}

  Url url;
  std::string method = "GET";
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Seconds on the main loop's clock without any news from the server
  // before the connection fails.
  double timeoutSeconds = 60;
  // False: challenges are not offered to the handler (a 401 arrives as the
  // response) and no Authorization is made.
  bool useCredentials = true;
  // False: no Cookie header from a jar and Set-Cookie answers are not kept.
  bool handleCookies = true;
  // The jar to use; null: CookieStorage::shared(). Must outlive the request.
  CookieStorage* cookieStorage = nullptr;
};

}  // namespace platform
