/*
 * Recognises the identity request and builds its JSON reply from the gateway's configuration,
 * defaults first and configured members over them.
 */
#include "info_answer.h"

#include <json/writer.h>

#include <cstdio>

namespace gateway {

bool isInfoRequest(const testbed::HttpHead& head, const testbed::NameValues& cookies) {
  // Without a '?' find() gives npos and the whole target is compared: "/info?a=1" matches,
  // "/info/" does not.
  return head.method == "GET" && head.target.substr(0, head.target.find('?')) == "/info" &&
         testbed::valueOf(cookies, "SERVICE") == "VERIFY";
}

testbed::Route infoRoute(const GatewayConfig& config) {
  Json::Value info(Json::objectValue);
  char mac[32];
  // The id's highest byte comes first: 0x01020304 gives 02:00:01:02:03:04.
  snprintf(mac, sizeof mac, "02:00:%02x:%02x:%02x:%02x", (config.id >> 24) & 0xff, (config.id >> 16) & 0xff,
           (config.id >> 8) & 0xff, config.id & 0xff);
  info["mac"] = mac;
  info["version"] = std::to_string(config.major) + "." + std::to_string(config.minor);
  info["stelvane"] = true;
  if (config.info.isObject()) {
    for (const std::string& name : config.info.getMemberNames()) {
      // Null removes the default; other values are copied with their JSON type.
      if (config.info[name].isNull())
        info.removeMember(name);
      else
        info[name] = config.info[name];
    }
  }
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  testbed::Route r;
  r.status = 200;
  r.body = Json::writeString(builder, info);
  r.label = "info";
  return r;
}

}  // namespace gateway
