/*
 * Runs the launcher as a child program and learns from its output where the simulated network
 * listens. start waits for the ready line, then hands the collected lines to take, which fills the
 * port and folder fields. The device queries look up a control port there and ask the device for
 * its log over HTTP, so before start has read those lines they find no device.
 */
#include "DemoNetwork.h"

#include <json/json.h>

#include <memory>
#include <sstream>

#include "LocalHttp.h"

namespace {

// Only an object passes, since take looks members up by name, which jsoncpp does not allow on an
// array or a number.
bool parseObject(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, nullptr) && out->isObject();
}

}  // namespace

DemoNetwork::~DemoNetwork() { stop(); }

bool DemoNetwork::start(const std::string& launcher, const std::string& scenario, const std::string& workDir,
                        const std::string& logFile, std::string* error) {
  // The launcher stops its programs on SIGTERM, and they follow it the same
  // way: the network ends with the demo however the demo ends.
  if (!launcher_.start(launcher, {"--scenario=" + scenario, "--workdir=" + workDir}, logFile, error)) return false;
  // The launcher prints where everything listens, then "homenet ready".
  if (launcher_.waitForLine([](const std::string& line) { return line == "homenet ready"; }, 60)) {
    for (const std::string& line : launcher_.lines()) take(line);
    return servicePort_ > 0;
  }
  *error = launcher + " did not get the network ready; see " + logFile;
  return false;
}

void DemoNetwork::take(const std::string& line) {
  // Example: homenet device {"id":10,"control":4001} leaves kind "device" and sets
  // deviceControl_[10] to 4001. The ready line has nothing after its second word, so it is dropped
  // below.
  if (line.rfind("homenet ", 0) != 0) return;
  const std::string rest = line.substr(8);
  const std::size_t space = rest.find(' ');
  Json::Value v;
  if (space == std::string::npos || !parseObject(rest.substr(space + 1), &v)) return;
  const std::string kind = rest.substr(0, space);
  if (kind == "service" && v["port"].isInt()) servicePort_ = v["port"].asInt();
  if (kind == "service" && v["tlsPort"].isInt()) serviceTlsPort_ = v["tlsPort"].asInt();
  if (kind == "service" && v["caFile"].isString()) serviceCaFile_ = v["caFile"].asString();
  if (kind == "device" && v["id"].isInt() && v["control"].isInt()) deviceControl_[v["id"].asInt()] = v["control"].asInt();
  if (kind == "device" && v["id"].isInt() && v["folder"].isString()) deviceFolder_[v["id"].asInt()] = v["folder"].asString();
}

// The launcher stops its programs first, which may take a few seconds each.
void DemoNetwork::stop() { launcher_.stop(60); }

std::string DemoNetwork::deviceLog(int deviceId) const {
  auto found = deviceControl_.find(deviceId);
  if (found == deviceControl_.end()) return "";
  LocalReply log = localRequest(found->second, "GET", "/log");
  return log.status == 200 ? log.body : "";
}

// Blank lines do not count. Unlike deviceLog, which returns an empty text both for an empty log
// and for a failure, this keeps 0 and -1 apart.
int DemoNetwork::deviceRequestCount(int deviceId) const {
  auto found = deviceControl_.find(deviceId);
  if (found == deviceControl_.end()) return -1;
  LocalReply log = localRequest(found->second, "GET", "/log");
  if (log.status != 200) return -1;
  int lines = 0;
  std::istringstream text(log.body);
  std::string line;
  while (std::getline(text, line)) lines += !line.empty();
  return lines;
}
