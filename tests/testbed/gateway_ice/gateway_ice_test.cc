// The simulated gateway's ICE peer and the service's candidate search,
// against a client made of our own agent in the test (controlling, Google
// mode): the search hands the texts both ways, the gateway writes its text
// by version and key, the selected pair carries the tunnel's datagrams
// (plain or sealed, as the gateway decides) and leaves the gateway in
// batches, the firewall knob forces the
// path through testbed-relay, and sessions end on a close notice or silence
// with their namespaces gone. Needs root (namespaces, TUN).
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>

#include "support/tree_paths.h"
#include "tarnwick/agent.h"
#include "record_cipher.h"
#include "support/eventually.h"
#include "support/http_probe.h"
#include "support/ice_gateway.h"
#include "support/ice_peer.h"
#include "support/privilege.h"

using testbed::RecordCipher;
using testsupport::eventually;
using testsupport::IceGatewaySpec;
using testsupport::IceHomeNet;
using testsupport::IceHomeNetOptions;
using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::IceSearchFault;
using testsupport::IceSessionInfo;
using testsupport::LoopThread;

namespace {

const char kRecord = static_cast<char>(252);
const std::string kCloseNotice("\xfe\0\0\0\0\0\0", 7);

std::string percentEncode(const std::string& text) {
  static const char digits[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if (isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += digits[c >> 4];
      out += digits[c & 15];
    }
  }
  return out;
}

struct SearchReply {
  int status = -1;
  std::string body;
  Json::Value json;
};

// One search as the client sends it, with the session cookie (or none).
SearchReply search(IceHomeNet& net, const std::string& gcId, const std::string& text,
                   const std::string& session = IceHomeNet::kSessionId) {
  std::string request = "GET /app/kv/ice/search/?gcId=" + gcId + "&candidates=" + percentEncode(text) +
                        " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n";
  if (!session.empty()) request += "Cookie: JSESSIONID=" + session + "\r\n";
  bool closed = false;
  std::string answer = testsupport::exchangeUntilClose(net.homeNet().servicePort(), request + "\r\n", &closed);
  SearchReply r;
  size_t head = answer.find("\r\n\r\n");
  if (!closed || answer.compare(0, 9, "HTTP/1.1 ") != 0 || head == std::string::npos) return r;
  r.status = atoi(answer.c_str() + 9);
  r.body = answer.substr(head + 4);
  std::istringstream in(r.body);
  try {
    in >> r.json;
  } catch (const Json::Exception&) {
  }
  return r;
}

// The client side: our agent as the tunnel drives it, and the record
// cipher a 3.x client would use (the gateway's own implementation).
struct Client {
  explicit Client(LoopThread* loop, const IcePeerConfig& config = IcePeerConfig()) : peer(loop, config) {}

  bool gather() {
    return peer.gather() && peer.wait_until([this] { return peer.gathering_done; });
  }
  std::string text(bool withKey, bool prune) {
    return peer.local_text(withKey ? reinterpret_cast<const unsigned char*>(cipher.publicKey().data()) : nullptr,
                           prune ? 1 : 0);
  }
  // Applies the gateway's text; agrees the record key when it carries one.
  bool apply(const std::string& gatewayText) {
    unsigned char key[32];
    if (peer.apply_remote_text(gatewayText, key) <= 0) return false;
    std::string k(reinterpret_cast<char*>(key), sizeof key);
    if (k != std::string(32, '\0')) sealed = cipher.agree(k);
    return true;
  }
  bool ready() {
    return peer.wait_until([this] {
      for (unsigned s : peer.states)
        if (s == TARN_COMPONENT_STATE_READY) return true;
      return false;
    });
  }
  int send(const std::string& datagram) { return peer.send(sealed ? kRecord + cipher.seal(datagram) : datagram); }
  // Waits for the next datagram and opens it when sealed; controls (the
  // gateway's keep-alives) are never sealed.
  bool next(std::string* datagram) {
    size_t seen;
    {
      auto guard = peer.lock();
      seen = taken;
    }
    if (!peer.wait_until([this, seen] { return peer.received.size() > seen; })) return false;
    auto guard = peer.lock();
    std::string d = peer.received[taken++];
    const bool control = d.size() == 7 && (static_cast<uint8_t>(d[0]) == 253 || static_cast<uint8_t>(d[0]) == 254);
    if (!sealed || control) {
      *datagram = d;
      return true;
    }
    return !d.empty() && d[0] == kRecord && cipher.open(d.substr(1), datagram);
  }
  // Waits past the gateway's keep-alives for a datagram that is not one.
  bool nextData(std::string* datagram) {
    while (next(datagram))
      if (datagram->empty() || static_cast<uint8_t>((*datagram)[0]) != 253) return true;
    return false;
  }

  // TCP by hand over this client's datagrams, as its own address the
  // gateway's host address (what the tunnel takes from the gateway's text).
  testsupport::HandTcp hand() {
    testsupport::HandTcp h;
    h.own = testsupport::HandTcp::addressOf("127.0.0.1");
    h.send = [this](const std::string& d) { send(d); };
    h.receive = [this](std::string* tcp, uint32_t* source) {
      std::string d;
      while (nextData(&d)) {
        if (d.size() < 25 || static_cast<uint8_t>(d[0]) != 255) continue;
        memcpy(source, d.data() + 1, 4);
        *tcp = d.substr(5);
        return true;
      }
      return false;
    };
    return h;
  }

  IcePeer peer;
  RecordCipher cipher;
  bool sealed = false;
  size_t taken = 0;
};

IceSessionInfo lastSession(IceHomeNet& net, uint32_t gateway) {
  std::vector<IceSessionInfo> all = net.sessions(gateway);
  return all.empty() ? IceSessionInfo() : all.back();
}

// Search, apply, ready: the tunnel's set-up as the client makes it.
void connect(IceHomeNet& net, Client* client, uint32_t gateway, bool withKey, bool prune) {
  ASSERT_TRUE(client->gather());
  SearchReply r = search(net, std::to_string(gateway), client->text(withKey, prune));
  ASSERT_EQ(r.status, 200) << r.body;
  ASSERT_EQ(r.json["status"].asString(), "OK") << r.body;
  ASSERT_TRUE(client->apply(r.json["candidates"].asString())) << r.body;
  ASSERT_TRUE(client->ready()) << net.output();
}

class GatewayIceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SKIP_WITHOUT_TUN();
  }
  LoopThread loop;
};

struct VersionCase {
  const char* name;
  const char* version;
  bool keyPresent;
  bool prune;
  bool expectKeyInText;
  bool expectSealed;
};

class GatewayIceVersionTest : public GatewayIceTest, public ::testing::WithParamInterface<VersionCase> {};

// The gateway's text follows its version and key; datagrams are echoed
// sealed exactly when both sides have keys, and the gateway opened them.
TEST_P(GatewayIceVersionTest, TextAndDatagramsFollowTheVersionAndKey) {
  const VersionCase& c = GetParam();
  IceHomeNetOptions o;
  o.gateways[0].deviceFolder = std::string(testsupport::sourceDir()) + "/testbed/homenet/scenarios/files";
  o.gateways[0].version = c.version;
  o.gateways[0].keyPresent = c.keyPresent;
  o.gateways[0].prune = c.prune;
  IceHomeNet net;
  ASSERT_TRUE(net.start(o)) << net.output();
  Client client(&loop);
  ASSERT_NO_FATAL_FAILURE(connect(net, &client, 1, true, true));
  IceSessionInfo s = lastSession(net, 1);
  EXPECT_EQ(s.gatewayText.compare(0, 2, "h:"), 0) << s.gatewayText;
  EXPECT_EQ(s.gatewayText.find(",k:") != std::string::npos, c.expectKeyInText) << s.gatewayText;
  EXPECT_EQ(s.gatewayText.find(",a:1") != std::string::npos, c.prune) << s.gatewayText;
  EXPECT_TRUE(s.clientKey);
  EXPECT_TRUE(s.clientPrune);
  EXPECT_EQ(s.keyAgreed, c.expectSealed);
  EXPECT_EQ(client.sealed, c.expectSealed);

  std::string echo;
  ASSERT_EQ(client.send("\x01hello through ice"), client.sealed ? 1 + 16 + 32 : 18);
  ASSERT_TRUE(client.nextData(&echo));
  EXPECT_EQ(echo, "\x01hello through ice");
  ASSERT_TRUE(net.waitForSessions(1, [&](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && all.back().counters.channelEchoes == 1;
  }));
  EXPECT_EQ(lastSession(net, 1).counters.recordsOpened, c.expectSealed ? 1u : 0u);

  // TCP through the kernel behind the gateway: its own /verify and the device.
  testsupport::HandTcp tcp = client.hand();
  uint32_t loopback = testsupport::HandTcp::addressOf("127.0.0.1");
  uint16_t verifyPort = std::string(c.version) >= "3.5" ? 4848 : 4080;
  std::string verify =
      tcp.request(loopback, verifyPort, "GET /verify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(verify.rfind("HTTP/1.1 200", 0), 0u) << verify;
  tcp.port++;
  uint16_t devicePort = static_cast<uint16_t>(net.homeNet().device(net.deviceOf(1)).port);
  std::string body =
      tcp.request(loopback, devicePort, "GET /bytes/3000 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
  size_t head = body.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos) << body;
  EXPECT_EQ(body.substr(head + 4), testsupport::HomeNet::patternBytes(0, 3000));
  // The storage box's file service: its port 4080 with SERVICE=STEL.
  tcp.port++;
  std::string file = tcp.request(
      loopback, 4080, "GET /hello.txt HTTP/1.1\r\nHost: 127.0.0.1:4080\r\nCookie: SERVICE=STEL\r\nConnection: close\r\n\r\n");
  EXPECT_EQ(file.rfind("HTTP/1.1 200", 0), 0u) << file;
  EXPECT_NE(file.find("\r\n\r\n" + testsupport::readFile(o.gateways[0].deviceFolder + "/hello.txt")), std::string::npos)
      << file;
  // Segments the kernel sends in one go leave the gateway together: fewer
  // hand-offs to the system than datagrams (one send each made the gateway
  // the limit of every transfer over the selected pair).
  tcp.port++;
  const size_t kMany = 100000;
  std::string many = tcp.request(loopback, devicePort,
                                 "GET /bytes/" + std::to_string(kMany) + " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
  head = many.find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  EXPECT_TRUE(many.substr(head + 4) == testsupport::HomeNet::patternBytes(0, kMany)) << many.size();
  const testsupport::DatagramCounters sent = lastSession(net, 1).counters;
  EXPECT_GT(sent.datagramsSent, kMany / 1414);
  EXPECT_LT(sent.linkHandOffs, sent.datagramsSent);
}

INSTANTIATE_TEST_SUITE_P(Versions, GatewayIceVersionTest,
                         ::testing::Values(VersionCase{"KeyedWithPrune", "3.5", true, true, true, true},
                                           VersionCase{"ThreeWithoutKey", "3.4", false, false, false, false},
                                           VersionCase{"TwoNeverKeyed", "2.9", true, false, false, false}),
                         [](const ::testing::TestParamInfo<VersionCase>& info) { return info.param.name; });

// A text with the characters a query must carry encoded: the service hands
// the gateway the very text the client wrote.
const std::string kAwkwardText =
    "h:127.0.0.1|5000:us+er/x|pa=ss:-|0:100|1,k:+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/+/8=";

struct FaultCase {
  const char* name;
  IceSearchFault fault;
  int status;
  const char* body;  // the whole answer; "" for an empty one
};

// Every spoiled answer is what the client gets, and none reaches a gateway;
// once the faults are used up the real answer carries the gateway's text.
TEST_F(GatewayIceTest, SearchAnswersAndItsFaults) {
  IceHomeNet net;
  ASSERT_TRUE(net.start()) << net.output();
  const FaultCase cases[] = {
      {"http error", IceSearchFault::kHttpError, 500, "{\"status\":\"ERROR\"}"},
      {"not json", IceSearchFault::kNotJson, 200, "this is not json"},
      {"failed", IceSearchFault::kFailed, 200, "{\"status\":\"FAILED\"}"},
      {"empty body", IceSearchFault::kEmptyBody, 200, ""},
  };
  for (const FaultCase& c : cases) {
    ASSERT_TRUE(net.setSearchFault(c.fault, 1)) << c.name;
    SearchReply r = search(net, "1", kAwkwardText);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.body, c.body) << c.name;
  }
  const IceSearchFault shaped[] = {IceSearchFault::kEmptyCandidates, IceSearchFault::kPortZero,
                                   IceSearchFault::kUnreadableText};
  for (IceSearchFault f : shaped) {
    ASSERT_TRUE(net.setSearchFault(f, 1));
    SearchReply r = search(net, "1", kAwkwardText);
    ASSERT_EQ(r.json["status"].asString(), "OK") << r.body;
    bool spoiled = r.json["candidates"].asString().empty() || r.json["portRangeStart"].asInt() == 0 ||
                   r.json["candidates"].asString().find("300.1.2.3") != std::string::npos;
    EXPECT_TRUE(spoiled) << r.body;
  }
  EXPECT_TRUE(net.sessions(1).empty()) << "a spoiled answer reached the gateway";

  ASSERT_TRUE(net.setSearchFault(IceSearchFault::kLate, 1, 200));
  SearchReply r = search(net, "1", kAwkwardText);
  ASSERT_EQ(r.status, 200);
  EXPECT_EQ(r.json["status"].asString(), "OK") << r.body;
  EXPECT_EQ(r.json["candidates"].asString().compare(0, 12, "h:127.0.0.1|"), 0) << r.body;
  EXPECT_EQ(r.json["portRangeStart"].asInt(), 40000);
  EXPECT_EQ(r.json["portRangeEnd"].asInt(), 40064);
  EXPECT_EQ(r.json["deviceType"].asInt(), 2);
  std::vector<IceSessionInfo> sessions = net.sessions(1);
  ASSERT_EQ(sessions.size(), 1u);
  EXPECT_EQ(sessions[0].clientText, kAwkwardText);
  EXPECT_TRUE(sessions[0].clientKey);
  EXPECT_EQ(sessions[0].gatewayText, r.json["candidates"].asString());
  std::vector<testsupport::ServiceRequest> logged = net.searches();
  ASSERT_FALSE(logged.empty());
  EXPECT_EQ(logged.back().status, 200);
}

// What the service cannot hand on is FAILED (or refused like every account
// path), and an unreadable client text leaves no session open.
TEST_F(GatewayIceTest, SearchesThatCannotBeHandedOn) {
  IceHomeNet net;
  ASSERT_TRUE(net.start()) << net.output();
  EXPECT_EQ(search(net, "1", kAwkwardText, "").status, 401);
  EXPECT_EQ(search(net, "77", kAwkwardText).json["status"].asString(), "FAILED");
  EXPECT_EQ(search(net, "x", kAwkwardText).json["status"].asString(), "FAILED");
  SearchReply r = search(net, "1", "h:999.1.1.1|5000:u|p:-|0:1|1");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.json["status"].asString(), "FAILED") << r.body;
  ASSERT_TRUE(net.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
    return all.size() == 1 && !all[0].open;
  }));
  EXPECT_EQ(net.sessions(1)[0].endReason, "failed");
  EXPECT_TRUE(net.namespaces(1).empty());
}

// With the firewall knob only the client's relayed candidate gets through:
// the pair runs through testbed-relay and still carries the datagrams.
TEST_F(GatewayIceTest, RelayedOnlyForcesThePathThroughTheRelay) {
  IceHomeNetOptions o;
  o.gateways[0].relayedOnly = true;
  IceHomeNet net;
  ASSERT_TRUE(net.start(o)) << net.output();
  ASSERT_GT(net.turnPort(), 0);
  // Pruning on nomination: ready follows the relayed pair's nomination
  // instead of waiting out the direct pairs the firewall silences.
  IcePeerConfig config;
  config.prune_on_nomination = true;
  Client client(&loop, config);
  int turnPort = net.turnPort();
  client.peer.loop()->run([&] {
    tarn_agent_set_relay_info(client.peer.agent(), client.peer.stream(), 1, "127.0.0.1",
                              static_cast<unsigned>(turnPort), "turnuser", "turnpass", TARN_RELAY_TYPE_TURN_TCP);
  });
  ASSERT_NO_FATAL_FAILURE(connect(net, &client, 1, true, true));
  ASSERT_TRUE(net.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && !all.back().selectedRemote.empty();
  }));
  IceSessionInfo s = lastSession(net, 1);
  EXPECT_TRUE(s.relayed) << s.selectedRemote << " from " << s.clientText;
  EXPECT_NE(s.clientText.find(",r:"), std::string::npos);
  EXPECT_GT(s.checksDropped, 0u);
  std::string echo;
  ASSERT_GT(client.send("\x02through the relay"), 0);
  ASSERT_TRUE(client.nextData(&echo));
  EXPECT_EQ(echo, "\x02through the relay");
}

// Sessions end on the client's close notice and on silence, side by side
// sessions keep their own datagrams, and twenty set-ups in a row leave no
// session or namespace behind.
TEST_F(GatewayIceTest, SessionsEndAndLeaveNothingBehind) {
  IceHomeNetOptions o;
  // Silence long enough that a loaded machine's slower set-up of b does not
  // end a, whose keep-alives wait on the same loop.
  o.gateways[0].silenceMs = 3000;
  o.gateways[0].keepAliveMs = 100;
  IceHomeNet net;
  ASSERT_TRUE(net.start(o)) << net.output();

  auto a = std::make_unique<Client>(&loop);
  auto b = std::make_unique<Client>(&loop);
  ASSERT_NO_FATAL_FAILURE(connect(net, a.get(), 1, true, false));
  ASSERT_NO_FATAL_FAILURE(connect(net, b.get(), 1, true, false));
  EXPECT_EQ(net.namespaces(1).size(), 2u);
  std::string echo;
  ASSERT_GT(a->send("\x05from a"), 0);
  ASSERT_GT(b->send("\x06from b"), 0);
  ASSERT_TRUE(a->nextData(&echo));
  EXPECT_EQ(echo, "\x05from a");
  ASSERT_TRUE(b->nextData(&echo));
  EXPECT_EQ(echo, "\x06from b");

  // a says goodbye; b falls silent (its agent goes, so nothing answers).
  ASSERT_GT(a->peer.send(kCloseNotice), 0);
  b->peer.release();
  ASSERT_TRUE(net.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
    return all.size() == 2 && !all[0].open && !all[1].open;
  })) << net.output();
  std::vector<IceSessionInfo> ended = net.sessions(1);
  EXPECT_EQ(ended[0].endReason, "closeNotice");
  EXPECT_EQ(ended[0].counters.closeNoticesReceived, 1u);
  EXPECT_EQ(ended[1].endReason, "silence");
  EXPECT_TRUE(net.namespaces(1).empty());

  const int descriptors = net.openDescriptors(1);
  ASSERT_GT(descriptors, 0);
  for (int i = 0; i < 20; i++) {
    Client c(&loop);
    ASSERT_NO_FATAL_FAILURE(connect(net, &c, 1, true, false)) << "set-up " << i;
    ASSERT_GT(c.send("\x07again"), 0);
    ASSERT_TRUE(c.nextData(&echo)) << "set-up " << i;
    ASSERT_GT(c.peer.send(kCloseNotice), 0);
    ASSERT_TRUE(net.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
      return !all.empty() && !all.back().open;
    })) << "set-up " << i;
  }
  std::vector<IceSessionInfo> all = net.sessions(1);
  ASSERT_EQ(all.size(), 22u);
  for (const IceSessionInfo& s : all) EXPECT_FALSE(s.open) << s.id;
  EXPECT_TRUE(net.namespaces(1).empty());
  // The control exchanges' own connections close a moment after they end.
  EXPECT_TRUE(eventually([&] { return net.openDescriptors(1) <= descriptors; }))
      << "sockets, TUN devices or pipes left open: " << net.openDescriptors(1) << " of " << descriptors;
  // In the sanitizer build the gateway reports what it leaked as it exits.
  net.stop();
  EXPECT_EQ(net.output().find("Sanitizer"), std::string::npos) << net.output();
}

// Sealed echoes leave the gateway off its loop thread: rounds of records
// of every size come back opened, whole and in the order they were sent.
TEST_F(GatewayIceTest, SealedEchoesComeBackWholeAndInOrder) {
  IceHomeNetOptions o;
  o.gateways[0].version = "3.5";
  o.gateways[0].keyPresent = true;
  IceHomeNet net;
  ASSERT_TRUE(net.start(o)) << net.output();
  Client client(&loop);
  ASSERT_NO_FATAL_FAILURE(connect(net, &client, 1, true, false));
  ASSERT_TRUE(client.sealed);
  // A round stays well inside the client socket's buffer: a loss would be
  // the gateway's.
  const int kRounds = 40, kPerRound = 64;
  auto datagram = [](int n) {
    std::string d = "\x01" + std::to_string(n) + ":";
    d.resize(d.size() + static_cast<size_t>(n * 37 % 1300), static_cast<char>('a' + n % 26));
    return d;
  };
  for (int round = 0; round < kRounds; round++) {
    for (int i = 0; i < kPerRound; i++) ASSERT_GT(client.send(datagram(round * kPerRound + i)), 0);
    for (int i = 0; i < kPerRound; i++) {
      std::string echo;
      ASSERT_TRUE(client.nextData(&echo)) << "round " << round << ", echo " << i;
      ASSERT_EQ(echo, datagram(round * kPerRound + i)) << "round " << round << ", echo " << i;
    }
  }
  const testsupport::DatagramCounters c = lastSession(net, 1).counters;
  EXPECT_EQ(c.channelEchoes, static_cast<uint64_t>(kRounds * kPerRound));
  EXPECT_EQ(c.recordsDropped, 0u);
}

// A silent gateway sends nothing, echoes included, yet still hears the
// client: its close notice still ends the session.
TEST_F(GatewayIceTest, SilentGatewaySendsNothingAndStillHears) {
  IceHomeNet net;
  ASSERT_TRUE(net.start()) << net.output();
  Client client(&loop);
  ASSERT_NO_FATAL_FAILURE(connect(net, &client, 1, true, false));
  ASSERT_TRUE(net.setSilent(1, true));
  ASSERT_GT(client.send("\x01unanswered"), 0);
  ASSERT_TRUE(net.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && all.back().counters.channelEchoes == 1;
  }));
  ASSERT_TRUE(net.setSilent(1, false));
  ASSERT_GT(client.send("\x01answered"), 0);
  std::string echo;
  ASSERT_TRUE(client.nextData(&echo));
  EXPECT_EQ(echo, "\x01answered") << "the echo sent while silent would have come first";
  ASSERT_TRUE(net.setSilent(1, true));
  ASSERT_GT(client.peer.send(kCloseNotice), 0);
  ASSERT_TRUE(net.waitForSessions(1, [](const std::vector<IceSessionInfo>& all) {
    return !all.empty() && !all.back().open;
  }));
  EXPECT_EQ(lastSession(net, 1).endReason, "closeNotice");
  EXPECT_EQ(lastSession(net, 1).counters.closeNoticesReceived, 1u);
}

// Two gateways: each client's session lives in its own gateway, and each
// tunnel reaches only its own gateway's device.
TEST_F(GatewayIceTest, TwoGatewaysKeepTheirOwnSessions) {
  IceHomeNetOptions o;
  o.gateways[0].id = 1;
  IceGatewaySpec second;
  second.id = 2;
  second.version = "2.9";
  o.gateways.push_back(second);
  IceHomeNet net;
  ASSERT_TRUE(net.start(o)) << net.output();
  Client one(&loop), two(&loop);
  ASSERT_NO_FATAL_FAILURE(connect(net, &one, 1, true, false));
  ASSERT_NO_FATAL_FAILURE(connect(net, &two, 2, true, false));
  EXPECT_TRUE(one.sealed);
  EXPECT_FALSE(two.sealed);
  uint32_t loopback = testsupport::HandTcp::addressOf("127.0.0.1");
  const std::string get = "GET /bytes/5000 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n";
  for (uint32_t gateway : {1u, 2u}) {
    Client& client = gateway == 1 ? one : two;
    uint16_t own = static_cast<uint16_t>(net.homeNet().device(net.deviceOf(gateway)).port);
    uint16_t foreign = static_cast<uint16_t>(net.homeNet().device(net.deviceOf(gateway == 1 ? 2 : 1)).port);
    std::string body = client.hand().request(loopback, own, get);
    EXPECT_NE(body.find(testsupport::HomeNet::patternBytes(0, 5000)), std::string::npos) << "gateway " << gateway;
    // The other gateway's device is not behind this one: the kernel there refuses.
    testsupport::HandTcp probe = client.hand();
    probe.port = 41000;
    probe.send(probe.framed(loopback, probe.segment(loopback, foreign, 0x02, 7, 0, "", "")));
    std::string tcp;
    uint32_t source;
    ASSERT_TRUE(probe.receive(&tcp, &source));
    EXPECT_EQ(static_cast<uint8_t>(tcp[13]) & 0x04, 0x04) << "RST expected from gateway " << gateway;
  }
  EXPECT_EQ(net.sessions(1).size(), 1u);
  EXPECT_EQ(net.sessions(2).size(), 1u);
  EXPECT_EQ(net.sessions(1)[0].counters.streamsAccepted, 1u);
  EXPECT_EQ(net.sessions(2)[0].counters.streamsAccepted, 1u);
}

// The gateway's offer listener takes only a readable text of bounded size
// on its one path; whatever else arrives leaves it serving.
TEST_F(GatewayIceTest, OfferListenerRefusesWhatItCannotUse) {
  IceHomeNet net;
  ASSERT_TRUE(net.start()) << net.output();
  int offers = net.homeNet().gateway(1).ice;
  ASSERT_GT(offers, 0);
  EXPECT_EQ(testsupport::simpleExchange(offers, "POST", "/elsewhere", kAwkwardText), 404);
  // libevent's answer to a method it does not allow.
  EXPECT_EQ(testsupport::simpleExchange(offers, "GET", "/ice/offer", ""), 501);
  EXPECT_EQ(testsupport::simpleExchange(offers, "POST", "/ice/offer", std::string(70 * 1024, 'h')), 413);
  EXPECT_EQ(testsupport::simpleExchange(offers, "POST", "/ice/offer", std::string("\0\xff,:|,k:", 8)), 400);
  EXPECT_EQ(testsupport::simpleExchange(offers, "POST", "/ice/offer", ""), 400);
  std::string answer;
  ASSERT_EQ(testsupport::simpleExchange(offers, "POST", "/ice/offer", kAwkwardText, &answer), 200);
  EXPECT_NE(answer.find("\"candidates\":\"h:127.0.0.1|"), std::string::npos) << answer;
}

// Offers nobody follows up cannot pile up: past 16 open sessions the
// oldest ends, with its namespace.
TEST_F(GatewayIceTest, OpenSessionsAreBounded) {
  IceHomeNet net;
  ASSERT_TRUE(net.start()) << net.output();
  int offers = net.homeNet().gateway(1).ice;
  for (int i = 0; i < 17; i++)
    ASSERT_EQ(testsupport::simpleExchange(offers, "POST", "/ice/offer", kAwkwardText), 200) << "offer " << i;
  std::vector<IceSessionInfo> all = net.sessions(1);
  ASSERT_EQ(all.size(), 17u);
  EXPECT_FALSE(all[0].open);
  EXPECT_EQ(all[0].endReason, "limit");
  for (size_t i = 1; i < all.size(); i++) EXPECT_TRUE(all[i].open) << i;
  EXPECT_EQ(net.namespaces(1).size(), 16u);
}

}  // namespace
