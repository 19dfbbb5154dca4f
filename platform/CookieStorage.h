#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Url.h"

namespace platform {

class Clock;

// One cookie as the jar keeps it.
struct Cookie {
  std::string name;
  std::string value;
  std::string domain;     // lower case, no leading dot
  std::string path = "/";
  bool hostOnly = true;   // true: sent to `domain` itself only
  bool secure = false;    // true: sent over https only
  std::optional<double> expires;  // wall seconds; none: kept until removed
};

// The applications' cookie jar: cookies set by hand (the session id the
// camera app stores after login) and those a reply's Set-Cookie gives, and
// the Cookie header a request to a URL carries.
//
// Invariants:
// - One cookie per (name, domain, path); a newer one replaces it.
// - A Set-Cookie whose Domain does not cover the answering host is dropped;
//   without Domain the cookie is host-only.
// - Paths match by segment: "/app" covers "/app" and "/app/kv", not "/apps".
// - Expiry is judged on the clock's wall time at the moment of the question:
//   an expired cookie is never sent and is dropped when seen.
// - Safe from any thread (the URL loading thread reads and stores).
class CookieStorage {
 public:
  // The clock must outlive the storage.
  explicit CookieStorage(std::shared_ptr<const Clock> clock);

  // The process's shared jar, judging expiry on the clock of the main loop
  // current at each question (a real clock when there is none).
  static CookieStorage& shared();

  // Stores (or replaces) the cookie; one already expired removes its match.
  // An empty name, or a name or value with ';' or a control character (it
  // could not go into a header as it is), is not stored.
  void setCookie(const Cookie& cookie);
  // Reads one Set-Cookie value received from `from`; false when refused.
  bool setCookieFromHeader(const Url& from, const std::string& headerValue);
  // "a=1; b=2" for the cookies that go to `to` (longest path first), or ""
  // when none does.
  std::string cookieHeader(const Url& to) const;
  // Every unexpired cookie.
  std::vector<Cookie> cookies() const;
  void remove(const std::string& name, const std::string& domain, const std::string& path);
  void removeAll();

  // The parse behind setCookieFromHeader, with `wallNow` for Max-Age; no
  // value for a malformed header or a Domain that does not cover the host.
  static std::optional<Cookie> parseSetCookie(const Url& from, const std::string& headerValue,
                                              double wallNow);

 private:
  std::shared_ptr<const Clock> clock_;
  mutable std::mutex mutex_;
  mutable std::vector<Cookie> cookies_;
};

}  // namespace platform
