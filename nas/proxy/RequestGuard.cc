/*
 * Stateless checks on request text: Host and Origin both end in one comparison of name and port,
 * while a path is decoded first and then examined by segment and by byte.
 */
#include "nas/proxy/RequestGuard.h"

#include "codec/PercentEncode.h"
#include "core/http/HTTPText.h"

namespace {

bool isLocalAuthority(const std::string& authority, int port) {
  const std::string suffix = ":" + std::to_string(port);
  // For port 8080, "localhost:8080" leaves "localhost"; a bare "localhost" or ":8080" fails here,
  // before the size subtraction could wrap.
  if (authority.size() <= suffix.size() ||
      authority.compare(authority.size() - suffix.size(), suffix.size(), suffix) != 0) {
    return false;
  }
  const std::string host = authority.substr(0, authority.size() - suffix.size());
  return httptext::equalsIgnoreCase(host, "localhost") || host == "127.0.0.1";
}

}  // namespace

bool RequestGuard::hostAllowed(const char* host, int port) {
  return host != nullptr && isLocalAuthority(httptext::trimBlanks(host), port);
}

bool RequestGuard::siteAllowed(const char* fetchSite, const char* origin, int port) {
  if (fetchSite != nullptr) {
    const std::string site = httptext::lower(httptext::trimBlanks(fetchSite));
    if (site == "cross-site" || site == "same-site") return false;
  }
  if (origin != nullptr) {
    const std::string text = httptext::trimBlanks(origin);
    static const std::string kScheme = "http://";
    if (text.compare(0, kScheme.size(), kScheme) != 0) return false;
    return isLocalAuthority(text.substr(kScheme.size()), port);
  }
  return true;
}

bool RequestGuard::pathAllowed(const std::string& encoded) {
  // Decoding comes first so that "/a/%2e%2e" is split into "", "a" and ".." and refused.
  const std::string decoded = percentDecode(encoded);
  std::size_t start = 0;
  while (start <= decoded.size()) {
    std::size_t end = decoded.find('/', start);
    if (end == std::string::npos) end = decoded.size();
    const std::string segment = decoded.substr(start, end - start);
    if (segment == "." || segment == "..") return false;
    start = end + 1;
  }
  // Unsigned, because as signed char the bytes of UTF-8 names would be negative and count as
  // control bytes.
  for (unsigned char c : decoded) {
    if (c < 0x20 || c == 0x7F) return false;
  }
  return true;
}
