/*
 * Turns the spellings of a received path into one cache key, and cuts the name column from such a
 * key.
 */
#include "nas/localapi/RequestPath.h"

#include "codec/PercentEncode.h"

std::string normalizePath(const std::string& path) {
  if (path.empty()) return "/";
  // Decoding comes before the slashes are merged, so an encoded one merges too: "/a%2F/b/" gives
  // "/a/b".
  const std::string decoded = percentDecode(path);
  std::string out;
  out.reserve(decoded.size() + 1);
  for (char c : decoded) {
    if (c == '/' && !out.empty() && out.back() == '/') continue;
    out += c;
  }
  if (out.size() > 1 && out.back() == '/') out.pop_back();
  // Every key starts at the device root, a one-character path too.
  if (out.empty() || out[0] != '/') out.insert(out.begin(), '/');
  return out;
}

std::string lastPathComponent(const std::string& path) {
  const std::string::size_type slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash);
}
