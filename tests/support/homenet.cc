/*
 * Runs testbed-homenet as a child process and turns the lines it prints into port records that
 * tests look up by id. start() fills the shared State from the process log; the accessors read it,
 * and the knob setters and log readers pick a control port from it and send that program one short
 * HTTP request. Before a successful start the ports are -1, which simpleExchange refuses, so knobs
 * return false and logs come back empty. stop() resets the service port but keeps the gateway,
 * device and relay records.
 */
#include "support/homenet.h"

#include <json/json.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "support/http_probe.h"
#include "support/json_text.h"
#include "support/tree_paths.h"

namespace testsupport {

namespace {

// The fallback -1 equals the default of the port members, so an absent or non-integer member reads
// as "no such listener".
int intOf(const Json::Value& object, const char* name) {
  const Json::Value& v = object[name];
  return v.isInt() ? v.asInt() : -1;
}

std::string textOf(const Json::Value& object, const char* name) {
  const Json::Value& v = object[name];
  return v.isString() ? v.asString() : "";
}

// Pairs travel as two-element arrays instead of object members, which keeps the order and repeated
// names. Entries of another shape are dropped without failing the rest.
std::vector<std::pair<std::string, std::string>> pairsOf(const Json::Value& array) {
  std::vector<std::pair<std::string, std::string>> out;
  if (!array.isArray()) return out;
  for (const Json::Value& pair : array) {
    if (pair.isArray() && pair.size() == 2 && pair[0].isString() && pair[1].isString())
      out.emplace_back(pair[0].asString(), pair[1].asString());
  }
  return out;
}

bool postKnobs(int controlPort, const Json::Value& knobs) {
  return simpleExchange(controlPort, "POST", "/knobs", writeJson(knobs)) == 200;
}

const char* faultName(ListenerFault fault) {
  switch (fault) {
    case ListenerFault::kRefused: return "refused";
    case ListenerFault::kClosed: return "closed";
    case ListenerFault::kBlackholed: return "blackholed";
    // Without a default label, a compiler that checks enum switches can point out an enumerator
    // added later.
    case ListenerFault::kNone: break;
  }
  return "none";
}

}  // namespace

// Names match by exact case, unlike header(). An empty result can also be a cookie with an empty
// value; hasCookie() tells the two apart.
std::string HomeNetRequest::cookie(const std::string& name) const {
  for (const auto& c : cookies)
    if (c.first == name) return c.second;
  return "";
}

bool HomeNetRequest::hasCookie(const std::string& name) const { return cookieCount(name) > 0; }

int HomeNetRequest::cookieCount(const std::string& name) const {
  return static_cast<int>(std::count_if(cookies.begin(), cookies.end(),
                                        [&](const auto& c) { return c.first == name; }));
}

std::string HomeNetRequest::header(const std::string& name) const {
  for (const auto& h : headers)
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) return h.second;
  return "";
}

int HomeNetRequest::headerCount(const std::string& name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(), [&](const auto& h) {
    return strcasecmp(h.first.c_str(), name.c_str()) == 0;
  }));
}

// Members are destroyed in reverse order, so dir goes last, after the process whose work directory
// and log lie in it. Keep dir declared first.
struct HomeNet::State {
  TempDir dir;
  PeerProcess process;
  ServiceServer service;
  int servicePort = -1;
  int serviceTlsPort = -1;
  std::string serviceCaFile;
  std::map<uint32_t, GatewayPorts> gateways;
  std::map<uint32_t, DevicePorts> devices;
  bool hasRelay = false;
  RelayPorts relay;
  int turnPort = -1;
  int stunPort = -1;
};

HomeNet::HomeNet() : state_(new State) {}
// Defined here because unique_ptr can delete State only where the type is complete.
HomeNet::~HomeNet() { stop(); }

std::string HomeNet::scenarioFile(const std::string& name) {
  return std::string(testsupport::sourceDir()) + "/testbed/homenet/scenarios/" + name + ".json";
}

std::string HomeNet::uniqueLoopbackHost() {
  // 127.0.0.0/8 is loopback as a whole on Linux; the process id keeps
  // parallel test programs apart, a counter keeps calls within one apart.
  static int counter = 0;
  unsigned id = static_cast<unsigned>(getpid()) & 0xffff;
  int n = ++counter;
  return "127." + std::to_string(1 + (id >> 8) % 254) + "." + std::to_string(id & 0xff) + "." +
         std::to_string(1 + n % 254);
}

char HomeNet::patternByte(uint64_t offset) {
  // Not periodic at any power of two, so a misplaced piece shows.
  return static_cast<char>((offset * 7 + offset / 251) & 0xff);
}

// Bytes depend on the absolute offset alone, so a range can be checked by itself:
// patternBytes(100, 10) equals the last ten bytes of patternBytes(0, 110).
std::string HomeNet::patternBytes(uint64_t offset, size_t count) {
  std::string out(count, '\0');
  for (size_t i = 0; i < count; i++) out[i] = patternByte(offset + i);
  return out;
}

bool HomeNet::startWithFile(const std::string& scenarioPath) { return start(scenarioPath); }

bool HomeNet::startWithText(const std::string& scenarioJson) {
  return start(state_->dir.writeFile("scenario.json", scenarioJson));
}

// Works in two passes over the log: the first polls for the ready line, the second collects the
// addresses. Success needs both the ready line and a positive service port.
bool HomeNet::start(const std::string& scenarioPath) {
  State& s = *state_;
  std::vector<std::string> argv = {std::string(testsupport::testbedDir()) + "/testbed-homenet",
                                   "--scenario=" + scenarioPath,
                                   "--workdir=" + s.dir.path()};
  if (!s.process.start(argv, s.dir.path() + "/homenet.log")) return false;
  // Every program of the network starts in turn, each within testbed-homenet's
  // own bound; all of them at once on a busy sanitizer machine take long.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (std::chrono::steady_clock::now() < deadline) {
    // The whole log is split again each round and the line compared in full, so a half-written
    // last line does not match and is seen complete in a later round.
    std::istringstream lines(s.process.log());
    std::string line;
    bool ready = false;
    while (std::getline(lines, line)) {
      if (line == "homenet ready") ready = true;
    }
    if (ready) break;
    // Tested after the ready line, so a launcher that died early ends the wait at once instead of
    // using up the 120 seconds.
    if (!s.process.running()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // The log is read afresh and ready worked out again, so a ready line that arrived just after the
  // last poll still counts.
  std::istringstream lines(s.process.log());
  std::string line;
  bool ready = false;
  while (std::getline(lines, line)) {
    if (line == "homenet ready") ready = true;
    // Other output shares this log, so only lines beginning with the eight characters "homenet "
    // are taken. A line such as homenet gateway {"id":7} splits into the kind "gateway" and its
    // JSON; the ready line has no second space and is passed over below.
    if (line.rfind("homenet ", 0) != 0) continue;
    std::string rest = line.substr(8);
    size_t space = rest.find(' ');
    if (space == std::string::npos) continue;
    std::string kind = rest.substr(0, space);
    Json::Value v;
    if (!parseJson(rest.substr(space + 1), &v) || !v.isObject()) continue;
    // A kind without a branch here, such as "rtsp", is parsed and ignored.
    if (kind == "service") {
      s.servicePort = intOf(v, "port");
      s.serviceTlsPort = intOf(v, "tlsPort");
      s.serviceCaFile = textOf(v, "caFile");
    } else if (kind == "gateway") {
      GatewayPorts g;
      g.id = static_cast<uint32_t>(intOf(v, "id"));
      g.lanHost = textOf(v, "lanHost");
      g.lan = intOf(v, "lan");
      g.publicPort = intOf(v, "public");
      // A missing member is a null value, which asBool() reads as false, that is plain HTTP.
      g.publicTls = v["publicTls"].asBool();
      g.link = intOf(v, "link");
      g.control = intOf(v, "control");
      g.ice = intOf(v, "ice");
      s.gateways[g.id] = g;
    } else if (kind == "relay") {
      s.hasRelay = true;
      s.relay.host = textOf(v, "host");
      s.relay.plain = intOf(v, "plain");
      s.relay.tls = intOf(v, "tls");
      s.relay.port1443 = intOf(v, "port1443");
      s.relay.answeredRelayPort = intOf(v, "answeredRelayPort");
      s.relay.control = intOf(v, "control");
    } else if (kind == "turn") {
      s.turnPort = intOf(v, "port");
    } else if (kind == "stun") {
      s.stunPort = intOf(v, "port");
    } else if (kind == "device") {
      DevicePorts d;
      d.id = static_cast<uint32_t>(intOf(v, "id"));
      d.gateway = static_cast<uint32_t>(intOf(v, "gateway"));
      d.port = intOf(v, "port");
      d.control = intOf(v, "control");
      d.folder = textOf(v, "folder");
      s.devices[d.id] = d;
    }
  }
  if (!ready || s.servicePort <= 0) return false;
  s.service.attach(s.servicePort);
  return true;
}

// The destructor calls this again after an explicit stop, so every step here has to bear
// repeating.
void HomeNet::stop() {
  state_->process.stop();
  state_->service.attach(-1);
  state_->servicePort = -1;
}

bool HomeNet::running() const { return state_->process.running(); }
std::string HomeNet::output() const { return state_->process.log(); }
ServiceServer& HomeNet::service() { return state_->service; }

std::string HomeNet::serviceBaseUrl() const {
  return "http://127.0.0.1:" + std::to_string(state_->servicePort) + "/app";
}

int HomeNet::servicePort() const { return state_->servicePort; }

std::string HomeNet::serviceSecureSite() const {
  return "https://localhost:" + std::to_string(state_->serviceTlsPort);
}

const std::string& HomeNet::serviceCaFile() const { return state_->serviceCaFile; }

// The ids come out in ascending order, since the map is sorted by key, not in the order of the
// scenario.
std::vector<uint32_t> HomeNet::gatewayIds() const {
  std::vector<uint32_t> ids;
  for (const auto& g : state_->gateways) ids.push_back(g.first);
  return ids;
}

// An unknown id yields a default record whose control port is -1. Callers that go straight to
// gateway(id).control rely on this to fail cleanly.
GatewayPorts HomeNet::gateway(uint32_t id) const {
  auto it = state_->gateways.find(id);
  return it == state_->gateways.end() ? GatewayPorts() : it->second;
}

bool HomeNet::hasRelay() const { return state_->hasRelay; }
RelayPorts HomeNet::relay() const { return state_->relay; }
int HomeNet::turnPort() const { return state_->turnPort; }
int HomeNet::stunPort() const { return state_->stunPort; }

std::vector<uint32_t> HomeNet::deviceIds() const {
  std::vector<uint32_t> ids;
  for (const auto& d : state_->devices) ids.push_back(d.first);
  return ids;
}

DevicePorts HomeNet::device(uint32_t id) const {
  auto it = state_->devices.find(id);
  return it == state_->devices.end() ? DevicePorts() : it->second;
}

int HomeNet::control(int port, const std::string& method, const std::string& path,
                     const std::string& body, std::string* answer) {
  return simpleExchange(port, method, path, body, answer);
}

// The answer holds one JSON object per line. A failed exchange gives an empty vector just as an
// empty log does, so an empty result does not prove that no request arrived.
std::vector<HomeNetRequest> HomeNet::readLog(int controlPort) {
  std::vector<HomeNetRequest> out;
  std::string text;
  if (control(controlPort, "GET", "/log", "", &text) != 200) return out;
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    Json::Value v;
    if (!parseJson(line, &v) || !v.isObject()) continue;
    HomeNetRequest r;
    r.listener = textOf(v, "listener");
    r.tls = v["tls"].asBool();
    r.connection = v["connection"].isUInt64() ? v["connection"].asUInt64() : 0;
    r.method = textOf(v, "method");
    r.target = textOf(v, "target");
    size_t q = r.target.find('?');
    // Only the first '?' splits: "/a?x=1?y" gives "/a" and "x=1?y". Without one, q is npos and
    // substr takes the whole target.
    r.path = r.target.substr(0, q);
    r.query = q == std::string::npos ? "" : r.target.substr(q + 1);
    r.headers = pairsOf(v["headers"]);
    // Needs r.headers filled first. It takes the first Cookie header only; headerCount("Cookie")
    // shows whether there were more.
    r.cookieHeader = r.header("Cookie");
    r.cookies = pairsOf(v["cookies"]);
    r.bodyBytes = v["bodyBytes"].isUInt64() ? v["bodyBytes"].asUInt64() : 0;
    r.body = textOf(v, "body");
    r.status = intOf(v, "status");
    r.route = textOf(v, "route");
    r.atMs = v["atMs"].isInt64() ? v["atMs"].asInt64() : 0;
    r.doneMs = v["doneMs"].isInt64() ? v["doneMs"].asInt64() : 0;
    out.push_back(r);
  }
  return out;
}

std::vector<HomeNetRequest> HomeNet::gatewayRequests(uint32_t id) const {
  return readLog(gateway(id).control);
}

std::vector<HomeNetRequest> HomeNet::relayRequests() const { return readLog(state_->relay.control); }

std::vector<HomeNetRequest> HomeNet::deviceRequests(uint32_t id) const {
  return readLog(device(id).control);
}

bool HomeNet::waitFor(const std::function<std::vector<HomeNetRequest>()>& read,
                      const std::function<bool(const std::vector<HomeNetRequest>&)>& done,
                      std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  // The condition is checked at least once, even with a zero timeout. With 50 ms and quick reads
  // it is tried at about 0, 20 and 40 ms, then false is returned near 60 ms.
  do {
    if (done(read())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

bool HomeNet::clearLogs() {
  bool ok = true;
  // The call stands to the right of &=, which does not short-circuit, so one unreachable program
  // does not keep the others from being cleared.
  for (const auto& g : state_->gateways) ok &= control(g.second.control, "POST", "/log/clear", "") == 200;
  for (const auto& d : state_->devices) ok &= control(d.second.control, "POST", "/log/clear", "") == 200;
  if (state_->hasRelay) ok &= control(state_->relay.control, "POST", "/log/clear", "") == 200;
  return ok;
}

bool HomeNet::setGatewayFault(uint32_t id, const std::string& listener, ListenerFault fault) {
  Json::Value knobs;
  knobs["listener"] = listener;
  knobs["fault"] = faultName(fault);
  return postKnobs(gateway(id).control, knobs);
}

bool HomeNet::setGatewaySlow(uint32_t id, const std::string& listener, int delayMs) {
  Json::Value knobs;
  knobs["listener"] = listener;
  knobs["slowMs"] = delayMs;
  return postKnobs(gateway(id).control, knobs);
}

bool HomeNet::failVerification(uint32_t id, int delayMs, int status) {
  Json::Value knobs;
  knobs["verifyFailInMs"] = delayMs;
  knobs["verifyStatus"] = status;
  return postKnobs(gateway(id).control, knobs);
}

bool HomeNet::setGatewayOffline(uint32_t id, bool offline) {
  Json::Value knobs;
  knobs["offline"] = offline;
  // The program switches first, and if it refuses, the service's record stays as it was. A false
  // from the patch below means the listeners have already switched.
  if (!postKnobs(gateway(id).control, knobs)) return false;
  return state_->service.patchGateway(
      id, offline ? "{\"status\":\"OFFLINE\"}" : "{\"status\":\"CONNECTED\"}");
}

bool HomeNet::setRelayIdleTimeout(int ms) {
  Json::Value knobs;
  knobs["idleTimeoutMs"] = ms;
  return postKnobs(state_->relay.control, knobs);
}

int HomeNet::relayConnectionCount(const std::string& listener) const {
  std::string text;
  Json::Value v;
  if (control(state_->relay.control, "GET", "/stats", "", &text) != 200 || !parseJson(text, &v))
    return -1;
  const Json::Value& accepted = v["accepted"];
  if (!accepted.isObject()) return -1;
  // With {"plain":2,"tls":1} the name "tls" gives 1, "" gives 3 and "port1443" gives 0. A misspelt
  // name therefore reads as 0, while -1 is kept for unusable statistics.
  if (!listener.empty()) return accepted[listener].isInt() ? accepted[listener].asInt() : 0;
  int total = 0;
  for (const auto& name : accepted.getMemberNames())
    if (accepted[name].isInt()) total += accepted[name].asInt();
  return total;
}

int HomeNet::relayOpenConnections() const {
  std::string text;
  Json::Value v;
  if (control(state_->relay.control, "GET", "/stats", "", &text) != 200 || !parseJson(text, &v))
    return -1;
  // A missing count becomes -1, not 0, so it cannot pass for "no connection open".
  return v["open"].isInt() ? v["open"].asInt() : -1;
}

bool HomeNet::resetRelayCounters() {
  return control(state_->relay.control, "POST", "/stats/reset", "") == 200;
}

}  // namespace testsupport
