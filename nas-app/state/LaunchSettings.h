// Where the storage application finds its service: the base URL of the
// service's application endpoint and the site of the terms page. They are
// launch settings, not constants, so tests and the demo point both at the
// simulated service on loopback (its site over HTTPS, with a certificate
// its own CA signed); only the paths below them are fixed.
//
// Invariant: serviceBaseUrl ends in "/app" (no trailing slash); the version
// file and the update page are found relative to it ("<base>/../files/...").
#pragma once

#include <optional>
#include <string>

struct LaunchSettings {
  std::string serviceBaseUrl;
  std::string termsSite;
  // A PEM file of CA certificates trusted beside the system's (the
  // simulated service's own CA); empty: the system's only.
  std::string extraCaFile;

  // Settings for a service whose root is `serviceRoot` ("http://host:port",
  // with or without a trailing slash) and whose terms page is served by the
  // same host; no value when the root is not an http(s) URL.
  static std::optional<LaunchSettings> forServiceRoot(const std::string& serviceRoot);
};
