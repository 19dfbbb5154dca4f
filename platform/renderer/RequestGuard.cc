/*
 * Judges a request from the facts given, in refusal's fixed order, against the port and token the
 * guard holds; the Host and Origin checks both end in the same authority comparison.
 */
#include "platform/renderer/RequestGuard.h"

#include <cstring>

#include "platform/AsciiLower.h"

namespace platform::renderer {

namespace {

bool isLocalAuthority(const std::string& authority, std::uint16_t port) {
  const std::string suffix = ":" + std::to_string(port);
  // The size test also refuses an authority without a host: for port 8080, ":8080" is as long as
  // the suffix and fails, while "LOCALHOST:8080" passes.
  if (authority.size() <= suffix.size() ||
      authority.compare(authority.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string host = asciiLower(authority.substr(0, authority.size() - suffix.size()));
  return host == "127.0.0.1" || host == "localhost";
}

}  // namespace

bool RequestGuard::hostAllowed(const char* host) const {
  return host != nullptr && isLocalAuthority(host, port_);
}

bool RequestGuard::originAllowed(const char* origin) const {
  static const char kScheme[] = "http://";
  // sizeof counts the closing NUL, hence the minus one.
  if (origin == nullptr || std::strncmp(origin, kScheme, sizeof kScheme - 1) != 0) return false;
  return isLocalAuthority(origin + sizeof kScheme - 1, port_);
}

unsigned RequestGuard::refusal(const RequestFacts& facts, std::uint64_t maxBody) const {
  if (facts.hosts > 1) return 400;
  if (!hostAllowed(facts.host)) return 421;
  if (facts.post && !originAllowed(facts.origin)) return 403;
  if (!token_.matches(facts.token)) return 403;
  if (facts.contentLength && *facts.contentLength > maxBody) return 413;
  return 0;
}

}  // namespace platform::renderer
