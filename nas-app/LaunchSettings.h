// Where the storage application finds its service: the base URL of the
// service's application endpoint and the site of the terms page. They are
// launch settings, not constants, so tests and the demo point both at the
// simulated service on loopback; only the paths below them are fixed.
//
// Invariant: serviceBaseUrl ends in "/app" (no trailing slash); the version
// file and the update page are found relative to it ("<base>/../files/...").
#ifndef NAS_APP_LAUNCHSETTINGS_H_
#define NAS_APP_LAUNCHSETTINGS_H_

#include <optional>
#include <string>

struct LaunchSettings {
  std::string serviceBaseUrl;
  std::string termsSite;

  // Settings for a service whose root is `serviceRoot` ("http://host:port",
  // with or without a trailing slash) and whose terms page is served by the
  // same host; no value when the root is not an http(s) URL.
  static std::optional<LaunchSettings> forServiceRoot(const std::string& serviceRoot);
};

#endif  // NAS_APP_LAUNCHSETTINGS_H_
