/*
 * Controls a simulated gateway from a test and lets the test play the client's TCP by hand. start
 * or attach finds the gateway's control port and reads its endpoint once; after that, knobs are
 * JSON posted to /knobs and counters are read anew from /stats. Without a control port the knobs
 * return false and the counters are zeros. HandTcp is independent of this: it builds checksummed
 * segments and runs a handshake and a request through the caller's send and receive functions.
 */
#include "support/gateway_datagram.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <sstream>
#include <thread>

#include "support/http_probe.h"
#include "support/json_text.h"

namespace testsupport {

namespace {


// The unsigned char matters: a negative char would be widened with its sign, and %02x would print
// 0x80 as ffffff80.
std::string hexText(const std::string& bytes) {
  std::string out;
  char pair[3];
  for (unsigned char c : bytes) out.append(pair, static_cast<size_t>(snprintf(pair, sizeof pair, "%02x", c)));
  return out;
}

// A last odd digit is ignored, and a pair that does not begin as a hex number makes std::stoi
// throw.
std::string bytesOfHex(const std::string& hex) {
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  return out;
}

// An absent, negative or non-integer member counts as 0, so a gateway that lacks a counter does
// not break the reading.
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
  // start attaches to gateway 1, and the device below names it in _gateway; the three numbers have
  // to stay equal.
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

// Text that does not parse makes jsoncpp throw, which becomes false here. An array or a number
// parses but is refused by the last check, and *out then holds it.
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
  c.linkHandOffs = count(k, "linkHandOffs");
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
  c.segmentsRefused = count(k, "segmentsRefused");
  c.datagramsLost = count(k, "datagramsLost");
  c.streamsAccepted = count(k, "streamsAccepted");
  c.streamsOpen = count(k, "streamsOpen");
  c.maxClientWindow = count(k, "maxClientWindow");
  // A missing "syns" is a null value, which iterates as empty.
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

// The result is in network byte order, ready to be copied into a header as it lies in memory. Text
// that is no dotted address gives 0.
uint32_t HandTcp::addressOf(const std::string& dotted) {
  uint32_t a = 0;
  inet_pton(AF_INET, dotted.c_str(), &a);
  return a;
}

uint16_t HandTcp::be16(const std::string& s, size_t at) {
  return static_cast<uint16_t>(static_cast<uint8_t>(s[at]) << 8 | static_cast<uint8_t>(s[at + 1]));
}

uint32_t HandTcp::be32(const std::string& s, size_t at) { return uint32_t(be16(s, at)) << 16 | be16(s, at + 2); }

// 02 04 05 86 is the MSS, 0x0586 = 1414; 01 is padding; 03 03 04 is a window shift of 4. The
// padding makes it 8 bytes: options must fill whole 4-byte words, because the header length is
// counted in them.
std::string HandTcp::synOptions() { return std::string("\x02\x04\x05\x86\x01\x03\x03\x04", 8); }

namespace {

void put16(std::string* s, size_t at, uint16_t v) {
  (*s)[at] = static_cast<char>(v >> 8);
  (*s)[at + 1] = static_cast<char>(v);
}

void put32(std::string* s, size_t at, uint32_t v) {
  put16(s, at, static_cast<uint16_t>(v >> 16));
  put16(s, at + 2, static_cast<uint16_t>(v));
}

// One's complement sum of the pseudo-header and the segment.
uint16_t tcpSum(uint32_t source, uint32_t destination, const std::string& tcp) {
  std::string pseudo(12, '\0');
  // The addresses are in network order already and are copied raw; put16 would be wrong for them,
  // while the length below needs it.
  memcpy(&pseudo[0], &source, 4);
  memcpy(&pseudo[4], &destination, 4);
  pseudo[9] = 6;
  put16(&pseudo, 10, static_cast<uint16_t>(tcp.size()));
  // An odd segment gets a zero byte for the sum only; the length in the pseudo-header stays the
  // real one.
  std::string all = pseudo + tcp + (tcp.size() % 2 ? std::string(1, '\0') : "");
  // Carries above 16 bits are added back in until none is left: 0x1fffe becomes 0xfffe + 1 =
  // 0xffff.
  uint32_t sum = 0;
  for (size_t i = 0; i < all.size(); i += 2) sum += HandTcp::be16(all, i);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

}  // namespace

// The checksum field holds the complement of the sum of everything else, so an intact segment adds
// up to 0xffff. The size test comes first, as 20 bytes are the smallest TCP header.
bool HandTcp::checksumValid(uint32_t source, uint32_t destination, const std::string& tcp) {
  return tcp.size() >= 20 && tcpSum(source, destination, tcp) == 0xffff;
}

std::string HandTcp::segment(uint32_t device, uint16_t devicePort, uint8_t flags, uint32_t seq, uint32_t ack,
                             const std::string& options, const std::string& payload) const {
  std::string s(20 + options.size(), '\0');
  put16(&s, 0, port);
  put16(&s, 2, devicePort);
  put32(&s, 4, seq);
  put32(&s, 8, ack);
  // The header length in 4-byte words goes in the upper half of the byte: with 8 bytes of options,
  // 28 / 4 = 7 gives 0x70. Options whose length is no multiple of 4 would be cut short by this
  // division.
  s[12] = static_cast<char>(((20 + options.size()) / 4) << 4);
  s[13] = static_cast<char>(flags);
  put16(&s, 14, 8192);
  s.replace(20, options.size(), options);
  s += payload;
  // This has to be the last step: the sum covers ports, flags, options and payload, and the field
  // itself must still be zero while it is taken.
  put16(&s, 16, static_cast<uint16_t>(~tcpSum(own, device, s)));
  return s;
}

std::string HandTcp::framed(uint32_t device, const std::string& tcp) const {
  return std::string(1, '\xff') + std::string(reinterpret_cast<const char*>(&device), 4) + tcp;
}

// A failed ASSERT returns from this function only and leaves *seq and *ack untouched, which is why
// request sets them to 0 beforehand.
void HandTcp::handshake(uint32_t device, uint16_t devicePort, uint32_t* seq, uint32_t* ack) const {
  send(framed(device, segment(device, devicePort, 0x02, isn, 0, synOptions(), "")));
  std::string tcp;
  uint32_t source = 0;
  ASSERT_TRUE(receive(&tcp, &source)) << "no SYN-ACK";
  EXPECT_EQ(source, device);
  // 0x12 is SYN (0x02) with ACK (0x10); the mask lets other flags pass.
  ASSERT_EQ(static_cast<uint8_t>(tcp[13]) & 0x12, 0x12) << "SYN-ACK expected";
  EXPECT_TRUE(checksumValid(source, own, tcp));
  EXPECT_EQ(be16(tcp, 0), devicePort);
  EXPECT_EQ(be16(tcp, 2), port);
  // A SYN uses up one sequence number, so an isn of 1000 is acknowledged with 1001. The same holds
  // for the server's SYN in *ack below.
  EXPECT_EQ(be32(tcp, 8), isn + 1);
  *seq = isn + 1;
  *ack = be32(tcp, 4) + 1;
  send(framed(device, segment(device, devicePort, 0x10, *seq, *ack, "", "")));
}

// Sends the text in one segment (0x18 is PSH with ACK), then collects the answer in sequence
// order. When receive times out, the loop ends and the bytes gathered so far are returned.
std::string HandTcp::request(uint32_t device, uint16_t devicePort, const std::string& text, size_t* early) const {
  uint32_t seq = 0, ack = 0;
  handshake(device, devicePort, &seq, &ack);
  send(framed(device, segment(device, devicePort, 0x18, seq, ack, "", text)));
  seq += static_cast<uint32_t>(text.size());
  std::string answer, tcp;
  uint32_t source;
  while (receive(&tcp, &source)) {
    EXPECT_TRUE(checksumValid(source, own, tcp));
    size_t offset = static_cast<size_t>(static_cast<uint8_t>(tcp[12]) >> 4) * 4;
    // Only data that starts exactly at the next expected byte is kept. With ack at 5001, 100 bytes
    // at 5001 move it to 5101; a segment at 5201 is then early and is not stored.
    if (be32(tcp, 4) == ack && tcp.size() > offset) {
      answer += tcp.substr(offset);
      ack += static_cast<uint32_t>(tcp.size() - offset);
    } else if (early && tcp.size() > offset && static_cast<int32_t>(be32(tcp, 4) - ack) > 0) {
      // The signed difference of sequence numbers stays right when they wrap past 2^32, and a
      // repeat of older data lies behind ack and is not counted.
      ++*early;
    }
    bool fin = static_cast<uint8_t>(tcp[13]) & 0x01;
    // A FIN also uses up one sequence number, but is acknowledged only when all data before it has
    // arrived: 100 bytes at 5001 with FIN need ack at 5101, which becomes 5102.
    if (fin && be32(tcp, 4) + (tcp.size() - offset) == ack) ack++;
    // Every segment is answered, early and repeated ones too; the unchanged ack tells the server
    // which byte is still awaited.
    send(framed(device, segment(device, devicePort, 0x10, seq, ack, "", "")));
    if (fin) break;
  }
  return answer;
}

// net is the network in use: the one held by own after start, or the caller's after attach. The
// caller's is not owned and has to outlive its use here.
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
  // The scenario carries no impairment, so it is sent as a knob once the control port is known.
  return attach(*state_->own, 1) && setImpairment(options.impairment);
}

// Does not call stop, since start passes in the very network that own holds. net is set before
// anything can fail, so output() works after a false return.
bool GatewayDatagram::attach(HomeNet& net, uint32_t gatewayId) {
  state_->net = &net;
  state_->gateway = gatewayId;
  state_->control = net.gateway(gatewayId).control;
  return state_->control > 0 && readEndpoint();
}

// Takes a snapshot: endpoint() returns these values without asking the gateway again. A reply
// without a UDP port or a namespace name counts as failure.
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

// The name is copied first because the endpoint is cleared below, and an own network is stopped
// before the check so that its gateway can delete the namespace itself. An attached network is not
// stopped, but its namespace is deleted if it still exists. A second call finds no name and does
// nothing.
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
// Needs a start or attach beforehand, as net is null until then and again after stop.
HomeNet& GatewayDatagram::homeNet() { return *state_->net; }
uint32_t GatewayDatagram::gatewayId() const { return state_->gateway; }
DatagramEndpoint GatewayDatagram::endpoint() const { return state_->endpoint; }

std::vector<DatagramDevice> GatewayDatagram::devices() const {
  std::vector<DatagramDevice> out;
  if (!state_->net) return out;
  for (uint32_t id : state_->net->deviceIds()) {
    DevicePorts p = state_->net->device(id);
    // An attached network may have devices behind other gateways; they are left out.
    if (p.gateway != state_->gateway) continue;
    DatagramDevice d;
    d.id = id;
    d.address = "127.0.0.1";
    d.port = p.port;
    out.push_back(d);
  }
  return out;
}

// The setters below go through here. Only an answer of 200 counts as accepted.
bool GatewayDatagram::postKnobs(const std::string& json) const {
  return state_->control > 0 && simpleExchange(state_->control, "POST", "/knobs", json) == 200;
}

// The key travels as hex because raw bytes are not valid JSON text; readEndpoint decodes the
// gateway's own key in the same way.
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

// The pid test is essential: kill with -1 would signal every process the caller may signal, and
// with 0 its own process group.
bool GatewayDatagram::killGateway() {
  return state_->endpoint.pid > 0 && kill(state_->endpoint.pid, SIGKILL) == 0;
}

// Failure and a fresh gateway look alike here, as both give zeros.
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

// Asks at least once, even with a timeout of 0, then every 20 ms. An unreachable gateway shows
// zeros, so a condition like streamsOpen == 0 would hold for it as well; pair it with a counter
// that must have grown.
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
  // With 2>&1 an error from ip or ss ends up in the returned text instead of being lost.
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
