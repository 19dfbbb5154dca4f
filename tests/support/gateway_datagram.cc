#include "support/gateway_datagram.h"

#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <thread>

#include "support/http_probe.h"

namespace testsupport {

namespace {

std::string writeJson(const Json::Value& value) { return Json::writeString(Json::StreamWriterBuilder(), value); }

std::string hexText(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) out.append(pair, static_cast<size_t>(snprintf(pair, sizeof pair, "%02x", c)));
  return out;
}

std::string bytesOfHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

uint64_t count(const Json::Value& v, const char* name) {
  return v[name].isUInt64() ? v[name].asUInt64() : 0;
}

int intOf(const Json::Value& v, const char* name) { return v[name].isInt() ? v[name].asInt() : -1; }
std::string textOf(const Json::Value& v, const char* name) {
  return v[name].isString() ? v[name].asString() : "";
}

const char* malformedName(MalformedKind kind) {
  switch (kind) {
    case MalformedKind::kEmpty: return "empty";
    case MalformedKind::kShortSegment: return "shortSegment";
    case MalformedKind::kBadDataOffset: return "badDataOffset";
    case MalformedKind::kRecordShort: return "recordShort";
    case MalformedKind::kRecordNotBlocks: return "recordNotBlocks";
    case MalformedKind::kRecordBadPadding: return "recordBadPadding";
    case MalformedKind::kRecordWrongKey: return "recordWrongKey";
    case MalformedKind::kUnknownChannel: return "unknownChannel";
  }
  return "";
}

std::string standaloneScenario(const DatagramGatewayOptions& o) {
  Json::Value datagram;
  datagram["keyPresent"] = o.keyPresent;
  datagram["deviceType"] = o.deviceType;
  datagram["portRangeStart"] = o.portRangeStart;
  datagram["portRangeEnd"] = o.portRangeEnd;
  datagram["keepAliveMs"] = o.keepAliveMs;
  Json::Value gateway;
  gateway["gatewayClientId"] = 1;
  gateway["status"] = "CONNECTED";
  gateway["version"] = o.version;
  gateway["mac"] = "02:00:00:00:00:01";
  gateway["_datagram"] = datagram;
  Json::Value device;
  device["_gateway"] = 1;
  device["lanDeviceId"] = 10;
  device["mac"] = "02:00:00:00:01:10";
  device["name"] = "Storage";
  device["deviceDesc"]["classDevice"] = "nas";
  Json::Value scenario;
  scenario["account"]["email"] = "owner@example.org";
  scenario["account"]["sessions"].append("SESSION-OWNER");
  scenario["gateways"].append(gateway);
  scenario["devices"].append(device);
  return writeJson(scenario);
}

}  // namespace

bool readJsonObject(const std::string& text, Json::Value* out) {
  std::istringstream in(text);
  try {
    in >> *out;
  } catch (const Json::Exception&) {
    return false;
  }
  return out->isObject();
}

Json::Value impairmentJson(const DatagramImpairment& i) {
  Json::Value v;
  v["lossPercent"] = i.lossPercent;
  v["delayMs"] = i.delayMs;
  v["reorderPercent"] = i.reorderPercent;
  v["reorderMs"] = i.reorderMs;
  return v;
}

DatagramCounters datagramCountersOf(const Json::Value& k) {
  DatagramCounters c;
  c.datagramsReceived = count(k, "datagramsReceived");
  c.datagramsSent = count(k, "datagramsSent");
  c.recordsOpened = count(k, "recordsOpened");
  c.recordsDropped = count(k, "recordsDropped");
  c.plainDropped = count(k, "plainDropped");
  c.malformedDropped = count(k, "malformedDropped");
  c.keepAlivesReceived = count(k, "keepAlivesReceived");
  c.keepAlivesSent = count(k, "keepAlivesSent");
  c.closeNoticesReceived = count(k, "closeNoticesReceived");
  c.closeNoticesSent = count(k, "closeNoticesSent");
  c.teardowns = count(k, "teardowns");
  c.channelEchoes = count(k, "channelEchoes");
  c.segmentsToKernel = count(k, "segmentsToKernel");
  c.segmentsFromKernel = count(k, "segmentsFromKernel");
  c.datagramsLost = count(k, "datagramsLost");
  c.streamsAccepted = count(k, "streamsAccepted");
  c.streamsOpen = count(k, "streamsOpen");
  c.maxClientWindow = count(k, "maxClientWindow");
  for (const Json::Value& s : k["syns"]) {
    SynSeen syn;
    syn.mss = intOf(s, "mss");
    syn.windowScale = intOf(s, "windowScale");
    syn.sourcePort = static_cast<uint16_t>(intOf(s, "sourcePort"));
    syn.destinationPort = static_cast<uint16_t>(intOf(s, "destinationPort"));
    syn.destination = textOf(s, "destination");
    c.syns.push_back(syn);
  }
  return c;
}

struct GatewayDatagram::State {
  std::unique_ptr<HomeNet> own;
  HomeNet* net = nullptr;
  uint32_t gateway = 0;
  int control = -1;
  DatagramEndpoint endpoint;
};

GatewayDatagram::GatewayDatagram() : state_(new State) {}
GatewayDatagram::~GatewayDatagram() { stop(); }

bool GatewayDatagram::start(const DatagramGatewayOptions& options) {
  stop();
  state_->own.reset(new HomeNet);
  if (!state_->own->startWithText(standaloneScenario(options))) return false;
  return attach(*state_->own, 1) && setImpairment(options.impairment);
}

bool GatewayDatagram::attach(HomeNet& net, uint32_t gatewayId) {
  state_->net = &net;
  state_->gateway = gatewayId;
  state_->control = net.gateway(gatewayId).control;
  return state_->control > 0 && readEndpoint();
}

bool GatewayDatagram::readEndpoint() {
  std::string text;
  Json::Value v;
  if (simpleExchange(state_->control, "GET", "/stats", "", &text) != 200 || !readJsonObject(text, &v))
    return false;
  const Json::Value& e = v["endpoint"];
  if (!e.isObject()) return false;
  DatagramEndpoint& d = state_->endpoint;
  d.host = textOf(e, "host");
  d.port = intOf(e, "port");
  d.publicKey = bytesOfHex(textOf(e, "publicKey"));
  d.portRangeStart = static_cast<uint16_t>(intOf(e, "portRangeStart"));
  d.portRangeEnd = static_cast<uint16_t>(intOf(e, "portRangeEnd"));
  d.deviceType = intOf(e, "deviceType");
  d.encrypts = e["encrypts"].asBool();
  d.lanAddress = textOf(e, "lanAddress");
  d.deviceHost = textOf(e, "deviceHost");
  d.verifyPort = intOf(e, "verifyPort");
  d.netns = textOf(e, "netns");
  d.tunDevice = textOf(e, "tunDevice");
  d.pid = intOf(e, "pid");
  return d.port > 0 && !d.netns.empty();
}

void GatewayDatagram::stop() {
  std::string netns = state_->endpoint.netns;
  if (state_->own) state_->own->stop();
  state_->own.reset();
  state_->net = nullptr;
  state_->control = -1;
  state_->endpoint = DatagramEndpoint();
  // A gateway that was killed could not delete its namespace.
  if (!netns.empty() && access(("/run/netns/" + netns).c_str(), F_OK) == 0) {
    std::string command = "ip netns delete " + netns + " 2>/dev/null";
    if (system(command.c_str()) != 0) fprintf(stderr, "could not delete namespace %s\n", netns.c_str());
  }
}

std::string GatewayDatagram::output() const { return state_->net ? state_->net->output() : ""; }
HomeNet& GatewayDatagram::homeNet() { return *state_->net; }
uint32_t GatewayDatagram::gatewayId() const { return state_->gateway; }
DatagramEndpoint GatewayDatagram::endpoint() const { return state_->endpoint; }

std::vector<DatagramDevice> GatewayDatagram::devices() const {
  std::vector<DatagramDevice> out;
  if (!state_->net) return out;
  for (uint32_t id : state_->net->deviceIds()) {
    DevicePorts p = state_->net->device(id);
    if (p.gateway != state_->gateway) continue;
    DatagramDevice d;
    d.id = id;
    d.address = "127.0.0.1";
    d.port = p.port;
    out.push_back(d);
  }
  return out;
}

bool GatewayDatagram::postKnobs(const std::string& json) const {
  return state_->control > 0 && simpleExchange(state_->control, "POST", "/knobs", json) == 200;
}

bool GatewayDatagram::setClientPublicKey(const std::string& key) {
  Json::Value v;
  v["clientPublicKey"] = hexText(key);
  return postKnobs(writeJson(v));
}

bool GatewayDatagram::setImpairment(const DatagramImpairment& impairment) {
  Json::Value v;
  v["impairment"] = impairmentJson(impairment);
  return postKnobs(writeJson(v));
}

bool GatewayDatagram::setKeepAliveMs(int ms) {
  Json::Value v;
  v["keepAliveMs"] = ms;
  return postKnobs(writeJson(v));
}

bool GatewayDatagram::sendCloseNotice() { return postKnobs("{\"sendCloseNotice\":true}"); }

bool GatewayDatagram::sendMalformed(MalformedKind kind) {
  Json::Value v;
  v["sendMalformed"] = malformedName(kind);
  return postKnobs(writeJson(v));
}

bool GatewayDatagram::sendDatagram(const std::string& bytes, bool sealed) {
  Json::Value v;
  v["sendDatagram"]["hex"] = hexText(bytes);
  v["sendDatagram"]["sealed"] = sealed;
  return postKnobs(writeJson(v));
}

bool GatewayDatagram::resetStreams() { return postKnobs("{\"resetStreams\":true}"); }

bool GatewayDatagram::setRefuseStreams(bool refuse) {
  Json::Value v;
  v["refuseStreams"] = refuse;
  return postKnobs(writeJson(v));
}

bool GatewayDatagram::killGateway() {
  return state_->endpoint.pid > 0 && kill(state_->endpoint.pid, SIGKILL) == 0;
}

DatagramCounters GatewayDatagram::counters() const {
  DatagramCounters c;
  std::string text;
  Json::Value v;
  if (state_->control <= 0 || simpleExchange(state_->control, "GET", "/stats", "", &text) != 200 ||
      !readJsonObject(text, &v))
    return c;
  return datagramCountersOf(v["counters"]);
}

bool GatewayDatagram::resetCounters() {
  return state_->control > 0 && simpleExchange(state_->control, "POST", "/stats/reset", "") == 200;
}

bool GatewayDatagram::waitFor(const std::function<bool(const DatagramCounters&)>& done,
                              std::chrono::milliseconds timeout) const {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  do {
    if (done(counters())) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  } while (std::chrono::steady_clock::now() < deadline);
  return false;
}

std::string GatewayDatagram::kernelSockets() const {
  if (state_->endpoint.netns.empty()) return "";
  std::string command = "ip netns exec " + state_->endpoint.netns + " ss -tin 2>&1";
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  pclose(pipe);
  return out;
}

}  // namespace testsupport
