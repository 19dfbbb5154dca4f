// RequestGuard: what a local server checks before a request reaches the
// cache. The servers listen on loopback, but a web page in the phone's
// browser can still aim requests at them: a foreign Host (DNS rebinding)
// and requests from other sites are refused, as every action, mutating ones
// included, is a GET. Paths that could climb out of a disk or hide bytes
// from the device's own decoding are refused too.
#ifndef NAS_PROXY_REQUESTGUARD_H_
#define NAS_PROXY_REQUESTGUARD_H_

#include <string>

class RequestGuard {
 public:
  // Host must be "localhost" or "127.0.0.1" with the server's port.
  static bool hostAllowed(const char* host, int port);
  // False for Sec-Fetch-Site "cross-site" or "same-site", and for an Origin
  // other than the server's own; in-app clients, curl and a browser's own
  // navigation send neither or pass.
  static bool siteAllowed(const char* fetchSite, const char* origin, int port);
  // The decoded text holds no "." or ".." segment, NUL or control byte.
  static bool pathAllowed(const std::string& encoded);
};

#endif  // NAS_PROXY_REQUESTGUARD_H_
