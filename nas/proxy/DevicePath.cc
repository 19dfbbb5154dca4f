/*
 * Turns a local entry path into the device's form: "/a/b" becomes "/a%2Fb".
 */
#include "nas/proxy/DevicePath.h"

#include "codec/PercentEncode.h"

std::string devicePathFor(const std::string& path) {
  if (path == "/") return "/";
  const std::string rest = !path.empty() && path[0] == '/' ? path.substr(1) : path;
  return "/" + percentEncode(rest);
}
