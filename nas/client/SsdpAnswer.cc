#include "nas/client/SsdpAnswer.h"

#include <json/value.h>

#include "core/config/JsonRead.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"

namespace {

// True for true, a non-zero number, a non-empty string, array or object.
bool truthOf(const Json::Value& value) {
  switch (value.type()) {
    case Json::booleanValue: return value.asBool();
    case Json::intValue: return value.asLargestInt() != 0;
    case Json::uintValue: return value.asLargestUInt() != 0;
    case Json::realValue: return value.asDouble() != 0.0;
    case Json::stringValue: return !value.asString().empty();
    case Json::arrayValue:
    case Json::objectValue: return !value.empty();
    default: return false;
  }
}

}  // namespace

std::string SsdpAnswer::locationHost(const std::string& datagram) {
  try {
    // A datagram cut at the read limit has no blank line; the header lines
    // that did arrive still count.
    std::string text = datagram.substr(0, kMaxDatagram) + "\r\n\r\n";
    HTTPResponse response;
    if (response.parse(text, 0) == 0 || response.failed()) return "";
    const std::string location = response.getHeader("location");
    if (location.empty()) return "";
    HTTPRequest url(location, 0);
    return url.getHost();
  } catch (...) {
    return "";  // a URL the parser refuses
  }
}

SsdpAnswer::Info SsdpAnswer::readInfo(const std::string& body) {
  Info info;
  Json::Value root;
  if (!jsonread::parse(body, &root)) return info;
  info.mac = jsonread::text(root, "mac");
  info.version = jsonread::text(root, "version");
  info.ours = truthOf(jsonread::member(root, "stelvane"));
  return info;
}
