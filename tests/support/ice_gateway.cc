/*
 * Builds the simulated home network from the test's options and lets a test steer and inspect its
 * gateways while they run. start() turns the options into one JSON scenario text and hands it to
 * HomeNet, which does the actual running. Search faults and request logs go through the service,
 * while gateway settings and session reports go over plain HTTP to the gateway's control port,
 * POST /knobs to change and GET /stats to read. The process id found in those stats leads on to
 * the gateway's namespaces and descriptors. The control port is looked up on each call, so the
 * gateway methods need a started network and otherwise report false, an empty list or -1.
 */
#include "support/ice_gateway.h"

#include <dirent.h>
#include <json/json.h>
#include <sys/socket.h>

#include <sstream>
#include <thread>

#include "support/http_probe.h"

namespace testsupport {

// scenarioOf() lists this same constant among the account's sessions, so tests and scenario cannot
// drift apart.
const char IceHomeNet::kSessionId[] = "SESSION-OWNER";

namespace {

// Shared by the fault table and the request log lookup, so faults and searches() concern the same
// path.
const char kSearchPath[] = "/kv/ice/search";

// Empty indentation keeps the JSON on one line.
std::string writeJson(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "";
  return Json::writeString(builder, value);
}

// Only "works" is translated; any other word reaches the scenario unchanged, a misspelt one
// included.
std::string forwardOf(const std::string& forward) {
  if (forward == "works") return "public";
  return forward;  // "refused", "none"
}

// The values under "_ice" are starting values; relayedOnly and keepAliveMs can be changed later
// through postKnobs() under the same key names.
Json::Value gatewayElement(const IceGatewaySpec& g) {
  Json::Value ice;
  ice["keyPresent"] = g.keyPresent;
  ice["prune"] = g.prune;
  ice["relayedOnly"] = g.relayedOnly;
  ice["deviceType"] = g.deviceType;
  ice["portRangeStart"] = g.portRangeStart;
  ice["portRangeEnd"] = g.portRangeEnd;
  ice["keepAliveMs"] = g.keepAliveMs;
  ice["silenceMs"] = g.silenceMs;
  Json::Value v;
  v["gatewayClientId"] = g.id;
  v["status"] = "CONNECTED";
  v["version"] = g.version;
  char mac[32];
  // The last two octets are the low 16 bits of the id, so id 258 (0x102) gives 02:00:00:00:01:02.
  // The fourth octet tells gateway (00), storage device (01) and camera (02) apart. Ids that
  // differ by a multiple of 65536 would share a MAC.
  snprintf(mac, sizeof mac, "02:00:00:00:%02x:%02x", (g.id >> 8) & 0xff, g.id & 0xff);
  v["mac"] = mac;
  v["_forward"] = forwardOf(g.forward);
  v["_ice"] = ice;
  return v;
}

Json::Value deviceElement(const IceGatewaySpec& g) {
  Json::Value v;
  v["_gateway"] = g.id;
  // Must agree with deviceOf(): gateway 7 has storage device 70, and its camera is 71.
  v["lanDeviceId"] = g.id * 10;
  char mac[32];
  snprintf(mac, sizeof mac, "02:00:00:01:%02x:%02x", (g.id >> 8) & 0xff, g.id & 0xff);
  v["mac"] = mac;
  v["name"] = "Storage " + std::to_string(g.id);
  v["deviceDesc"]["classDevice"] = "nas";
  // The key is left out, not written as "", when no folder is asked for.
  if (!g.deviceFolder.empty()) v["_folder"] = g.deviceFolder;
  return v;
}

Json::Value cameraElement(const IceGatewaySpec& g) {
  Json::Value v;
  v["_gateway"] = g.id;
  v["lanDeviceId"] = g.id * 10 + 1;
  char mac[32];
  snprintf(mac, sizeof mac, "02:00:00:02:%02x:%02x", (g.id >> 8) & 0xff, g.id & 0xff);
  v["mac"] = mac;
  v["name"] = "Camera " + std::to_string(g.id);
  v["deviceDesc"]["classDevice"] = "camera";
  v["videoEncoding"] = "H264";
  v["videoStreamParams"]["rtspPort"] = g.cameraRtspPort;
  return v;
}

// Composes the whole scenario: account, servers, gateways, then devices.
std::string scenarioOf(const IceHomeNetOptions& o) {
  Json::Value s;
  s["account"]["email"] = "owner@example.org";
  s["account"]["sessions"].append(IceHomeNet::kSessionId);
  s["ice"]["turnUsername"] = "turnuser";
  s["ice"]["turnPassword"] = "turnpass";
  // The presence of the key is what asks for the server, so an explicit empty object is stored;
  // leaving the key out means no STUN. TURN below works the same way.
  if (o.stun) s["stun"] = Json::Value(Json::objectValue);
  // Every value except exactly "works" yields a relay that is down.
  if (o.relay == "works")
    s["relay"]["idleTimeoutMs"] = 30000;
  else
    s["relay"]["down"] = true;
  if (o.turn) s["turn"] = Json::Value(Json::objectValue);
  // Set as arrays up front so that an empty gateway list still writes [] for both keys.
  s["gateways"] = Json::Value(Json::arrayValue);
  s["devices"] = Json::Value(Json::arrayValue);
  for (const IceGatewaySpec& g : o.gateways) {
    s["gateways"].append(gatewayElement(g));
    s["devices"].append(deviceElement(g));
    if (g.cameraRtspPort > 0) s["devices"].append(cameraElement(g));
  }
  // Further devices come last, which keeps a gateway's own storage device the first "nas" behind
  // it.
  for (const Json::Value& d : o.devices) s["devices"].append(d);
  return writeJson(s);
}

// Starts from a fault that replaces the body with an empty one, then each case fills in what
// differs. Cases that set no status or content type keep ServiceFault's defaults, and lateMs
// matters to kLate alone.
ServiceFault searchFault(IceSearchFault kind, int times, int lateMs) {
  // Good bounds for the answers whose candidate text is the spoiled part, so a client cannot
  // reject them for the ports instead.
  static const char kBounds[] = "\"portRangeStart\":40000,\"portRangeEnd\":40064,\"deviceType\":2";
  ServiceFault f;
  f.path = kSearchPath;
  f.times = times;
  f.replaceBody = true;
  switch (kind) {
    case IceSearchFault::kHttpError:
      f.status = 500;
      f.body = "{\"status\":\"ERROR\"}";
      break;
    case IceSearchFault::kNotJson:
      f.body = "this is not json";
      f.contentType = "text/plain";
      break;
    case IceSearchFault::kFailed:
      f.body = "{\"status\":\"FAILED\"}";
      break;
    case IceSearchFault::kEmptyCandidates:
      f.body = std::string("{\"status\":\"OK\",\"candidates\":\"\",") + kBounds + "}";
      break;
    case IceSearchFault::kPortZero:
      f.body = "{\"status\":\"OK\",\"candidates\":\"h:127.0.0.1|40000:user|pass:-|0:100|1\","
               "\"portRangeStart\":0,\"portRangeEnd\":40064,\"deviceType\":2}";
      break;
    case IceSearchFault::kEmptyBody:
      f.body = "";
      break;
    case IceSearchFault::kUnreadableText:
      f.body = std::string("{\"status\":\"OK\",\"candidates\":\"h:300.1.2.3|1:u|p:-|0:1|1\",") + kBounds + "}";
      break;
    case IceSearchFault::kLate:
      // The real answer must pass through, so only the delay is applied.
      f.replaceBody = false;
      f.delayMs = lateMs;
      break;
  }
  return f;
}

// JsonCpp reads a missing member as null, which converts to 0, false or "", so absent fields look
// like defaults. A member of an unconvertible type throws instead.
IceSessionInfo sessionOf(const Json::Value& v) {
  IceSessionInfo s;
  s.id = v["id"].asUInt64();
  s.open = v["open"].asBool();
  s.endReason = v["endReason"].asString();
  s.clientText = v["clientText"].asString();
  s.gatewayText = v["gatewayText"].asString();
  s.clientKey = v["clientKey"].asBool();
  s.clientPrune = v["clientPrune"].asBool();
  s.keyAgreed = v["keyAgreed"].asBool();
  s.state = v["state"].asString();
  s.selectedLocal = v["selectedLocal"].asString();
  s.selectedRemote = v["selectedRemote"].asString();
  s.relayed = v["relayed"].asBool();
  s.checksDropped = v["checksDropped"].asUInt64();
  s.counters = datagramCountersOf(v["counters"]);
  return s;
}

}  // namespace

// Reached through a unique_ptr, net stays non-const even inside const methods such as searches().
struct IceHomeNet::State {
  HomeNet net;
};

IceHomeNet::IceHomeNet() : state_(new State) {}
IceHomeNet::~IceHomeNet() { stop(); }

// Stopping first lets a test call start() again to replace a running network.
bool IceHomeNet::start(const IceHomeNetOptions& options) {
  stop();
  return state_->net.startWithText(scenarioOf(options));
}

void IceHomeNet::stop() { state_->net.stop(); }

// The network's output and, while it runs, what each gateway's sessions saw:
// what a failing test wants to show.
std::string IceHomeNet::output() const {
  std::string out = state_->net.output();
  // Each gateway is asked over HTTP here, so one that does not answer simply adds no lines.
  for (uint32_t id : state_->net.gatewayIds())
    for (const IceSessionInfo& s : sessions(id))
      out += "ice gateway " + std::to_string(id) + " session " + std::to_string(s.id) + ": " +
             (s.open ? "open" : "ended " + s.endReason) + ", state " + s.state + ", pair " + s.selectedLocal +
             " -> " + s.selectedRemote + (s.relayed ? " (relayed)" : "") + ", datagrams in " +
             std::to_string(s.counters.datagramsReceived) + " out " + std::to_string(s.counters.datagramsSent) +
             ", client text " + s.clientText + "\n";
  return out;
}
HomeNet& IceHomeNet::homeNet() { return state_->net; }
ServiceServer& IceHomeNet::service() { return state_->net.service(); }
std::string IceHomeNet::serviceBaseUrl() const { return state_->net.serviceBaseUrl(); }
int IceHomeNet::stunPort() const { return state_->net.stunPort(); }

int IceHomeNet::turnPort() const { return state_->net.turnPort(); }

bool IceHomeNet::setSearchFault(IceSearchFault fault, int times, int lateMs) {
  return service().addFault(searchFault(fault, times, lateMs));
}

// The call names no path, so it is not limited to search faults.
bool IceHomeNet::clearSearchFaults() { return service().clearFaults(); }

std::vector<ServiceRequest> IceHomeNet::searches() const {
  return state_->net.service().requestsTo(kSearchPath);
}

// The gateway id sits between the fixed parts of the path, so requests under /kv/gc/ are fetched
// first and then filtered. Reports about different gateways come back in one list.
std::vector<ServiceRequest> IceHomeNet::iceStatusReports() const {
  std::vector<ServiceRequest> out;
  for (const ServiceRequest& r : state_->net.service().requestsTo("/kv/gc/"))
    if (r.path.find("/icestatus") != std::string::npos) out.push_back(r);
  return out;
}

// True only for a 200 reply; a gateway without a control port is not contacted, and a failed
// exchange (-1) counts as false.
bool IceHomeNet::postKnobs(uint32_t gateway, const std::string& json) const {
  int control = state_->net.gateway(gateway).control;
  return control > 0 && simpleExchange(control, "POST", "/knobs", json) == 200;
}

bool IceHomeNet::setRelayedOnly(uint32_t gateway, bool relayedOnly) {
  return postKnobs(gateway, std::string("{\"relayedOnly\":") + (relayedOnly ? "true" : "false") + "}");
}

bool IceHomeNet::setKeepAliveMs(uint32_t gateway, int ms) {
  return postKnobs(gateway, "{\"keepAliveMs\":" + std::to_string(ms) + "}");
}

bool IceHomeNet::setImpairment(uint32_t gateway, const DatagramImpairment& i) {
  Json::Value v;
  v["impairment"] = impairmentJson(i);
  return postKnobs(gateway, writeJson(v));
}

bool IceHomeNet::setSilent(uint32_t gateway, bool silent) {
  return postKnobs(gateway, std::string("{\"silent\":") + (silent ? "true" : "false") + "}");
}

bool IceHomeNet::sendCloseNotice(uint32_t gateway) { return postKnobs(gateway, "{\"sendCloseNotice\":true}"); }

// An empty list means either no sessions or a gateway that could not be asked: no control port, a
// status other than 200, or a reply that is not a JSON object.
std::vector<IceSessionInfo> IceHomeNet::sessions(uint32_t gateway) const {
  std::vector<IceSessionInfo> out;
  int control = state_->net.gateway(gateway).control;
  std::string text;
  Json::Value v;
  if (control <= 0 || simpleExchange(control, "GET", "/stats", "", &text) != 200 || !readJsonObject(text, &v))
    return out;
  for (const Json::Value& s : v["ice"]["sessions"]) out.push_back(sessionOf(s));
  return out;
}

// Tests the condition at least once, even with a zero timeout. With 50 ms and instant replies it
// checks at about 0, 20 and 40 ms, then gives up at 60 without another look. An unreachable
// gateway shows done an empty list, so a condition like "no session is open" holds for it too.
bool IceHomeNet::waitForSessions(uint32_t gateway,
                                 const std::function<bool(const std::vector<IceSessionInfo>&)>& done,
                                 std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (done(sessions(gateway))) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

// The isInt() check matters because a missing pid would otherwise convert to 0 rather than be
// reported as -1.
int IceHomeNet::gatewayPid(uint32_t gateway) const {
  int control = state_->net.gateway(gateway).control;
  std::string text;
  Json::Value v;
  if (control <= 0 || simpleExchange(control, "GET", "/stats", "", &text) != 200 || !readJsonObject(text, &v) ||
      !v["ice"]["pid"].isInt())
    return -1;
  return v["ice"]["pid"].asInt();
}

std::vector<std::string> IceHomeNet::namespaces(uint32_t gateway) const {
  std::vector<std::string> out;
  int pid = gatewayPid(gateway);
  if (pid <= 0) return out;
  // The closing dash keeps pid 432 from matching the namespaces of pid 4321.
  std::string prefix = "tbgw-" + std::to_string(pid) + "-";
  DIR* dir = opendir("/run/netns");
  // The directory may not exist when no named namespace was ever made; that counts as none.
  if (!dir) return out;
  while (dirent* entry = readdir(dir)) {
    std::string name = entry->d_name;
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (name.rfind(prefix, 0) == 0) out.push_back(name);
  }
  closedir(dir);
  return out;
}

// Counts the entries of /proc/<pid>/fd, one per open descriptor. Compare two readings to spot a
// leak, since the process's standing descriptors are included.
int IceHomeNet::openDescriptors(uint32_t gateway) const {
  int pid = gatewayPid(gateway);
  DIR* dir = pid > 0 ? opendir(("/proc/" + std::to_string(pid) + "/fd").c_str()) : nullptr;
  if (!dir) return -1;
  int count = 0;
  // Skips "." and "..", which are not descriptors.
  while (dirent* entry = readdir(dir))
    if (entry->d_name[0] != '.') count++;
  closedir(dir);
  return count;
}
}  // namespace testsupport
