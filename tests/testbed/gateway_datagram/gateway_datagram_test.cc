// The simulated gateway's datagram endpoint against a raw UDP client that
// frames hand-made TCP segments: the kernel in the gateway's namespace
// answers a SYN, serves /verify and a device over a whole stream; records
// sealed with the gateway's own cipher; keep-alives, close notices,
// channels, malformed datagrams both ways, impairments, and cleanup of the
// namespace after a killed gateway. Needs root (namespaces, TUN).
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "huge_page_heap.h"
#include "peer_tcp.h"
#include "record_cipher.h"
#include "support/gateway_datagram.h"
#include "support/privilege.h"

using testbed::RecordCipher;
using testsupport::DatagramCounters;
using testsupport::DatagramGatewayOptions;
using testsupport::GatewayDatagram;
using testsupport::HandTcp;
using testsupport::MalformedKind;

namespace {

const uint16_t kClientPort = 40001;
const uint32_t kClientIsn = 1000;

uint32_t addressOf(const std::string& dotted) { return HandTcp::addressOf(dotted); }

std::string controlDatagram(uint8_t code, uint16_t portRangeStart) {
  std::string d(7, '\0');
  d[0] = static_cast<char>(code);
  d[5] = static_cast<char>(portRangeStart >> 8);
  d[6] = static_cast<char>(portRangeStart);
  return d;
}

// The client's side: one UDP socket on loopback, optionally sealing with a
// key agreed with the gateway.
class RawClient {
 public:
  explicit RawClient(int gatewayPort) {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    // A long answer's window in flight, with room to spare: a datagram
    // dropped here would look like one the gateway lost or reordered.
    const int buffer = 4 << 20;
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer);
    a.sin_port = htons(static_cast<uint16_t>(gatewayPort));
    connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~RawClient() { close(fd_); }

  RecordCipher cipher;
  bool sealing = false;

  void sendRaw(const std::string& d) { ASSERT_EQ(send(fd_, d.data(), d.size(), 0), ssize_t(d.size())); }
  void sendFramed(const std::string& d) { sendRaw(sealing ? std::string(1, '\xfc') + cipher.seal(d) : d); }

  // The next datagram as it arrived; false after the timeout.
  bool receiveRaw(std::string* d, int timeoutMs = 10000) {
    pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, timeoutMs) != 1) return false;
    char buffer[65536];
    ssize_t n = recv(fd_, buffer, sizeof buffer, 0);
    if (n < 0) return false;
    d->assign(buffer, static_cast<size_t>(n));
    return true;
  }
  // The next datagram other than a keep-alive, opened when sealing.
  bool receive(std::string* d, int timeoutMs = 10000) {
    while (receiveRaw(d, timeoutMs)) {
      if (!d->empty() && static_cast<uint8_t>((*d)[0]) == 253) continue;
      if (!sealing) return true;
      if (d->empty() || static_cast<uint8_t>((*d)[0]) != 252) return false;
      std::string plain;
      if (!cipher.open(d->substr(1), &plain)) return false;
      *d = plain;
      return true;
    }
    return false;
  }
  // The next TCP segment from the device; its flags in *flags.
  bool receiveSegment(std::string* tcp, uint32_t* source) {
    std::string d;
    while (receive(&d)) {
      if (d.size() < 25 || static_cast<uint8_t>(d[0]) != 255) continue;
      memcpy(source, d.data() + 1, 4);
      *tcp = d.substr(5);
      return true;
    }
    return false;
  }

 private:
  int fd_ = -1;
};

class GatewayDatagramTest : public ::testing::Test {
 protected:
  void SetUp() override { SKIP_WITHOUT_TUN(); }
  void start(DatagramGatewayOptions options = DatagramGatewayOptions()) {
    ASSERT_TRUE(gateway_.start(options)) << "the datagram gateway needs root: " << gateway_.output();
    client_.reset(new RawClient(gateway_.endpoint().port));
  }
  void agreeKeys() {
    ASSERT_TRUE(client_->cipher.agree(gateway_.endpoint().publicKey));
    ASSERT_TRUE(gateway_.setClientPublicKey(client_->cipher.publicKey()));
    client_->sealing = true;
  }
  // Channel 7 round trip: proof the gateway still runs and answers.
  void expectEcho(const std::string& payload) {
    client_->sendFramed("\x07" + payload);
    std::string echo;
    ASSERT_TRUE(client_->receive(&echo));
    EXPECT_EQ(echo, "\x07" + payload);
  }
  // The client's streams, made by hand over the raw client.
  HandTcp hand() {
    HandTcp h;
    h.own = addressOf(gateway_.endpoint().lanAddress);
    h.port = kClientPort;
    h.isn = kClientIsn;
    h.send = [this](const std::string& d) { client_->sendFramed(d); };
    h.receive = [this](std::string* tcp, uint32_t* source) { return client_->receiveSegment(tcp, source); };
    return h;
  }
  // SYN, the kernel's SYN-ACK, ACK; the next sequence numbers in *seq/*ack.
  void handshake(uint32_t device, uint16_t port, uint32_t* seq, uint32_t* ack) {
    hand().handshake(device, port, seq, ack);
  }
  // A request on a fresh stream; the bytes the kernel sent back until FIN.
  std::string request(uint32_t device, uint16_t port, const std::string& text) {
    return hand().request(device, port, text);
  }

  GatewayDatagram gateway_;
  std::unique_ptr<RawClient> client_;
};

TEST_F(GatewayDatagramTest, KernelAnswersSynAndRecordsItsOptions) {
  start();
  uint32_t seq, ack;
  handshake(addressOf("127.0.0.1"), 4848, &seq, &ack);
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.streamsAccepted == 1; }));
  DatagramCounters c = gateway_.counters();
  ASSERT_EQ(c.syns.size(), 1u);
  EXPECT_EQ(c.syns[0].mss, 1414);
  EXPECT_EQ(c.syns[0].windowScale, 4);
  EXPECT_EQ(c.syns[0].sourcePort, kClientPort);
  EXPECT_EQ(c.syns[0].destinationPort, 4848);
  EXPECT_EQ(c.syns[0].destination, "127.0.0.1");
  EXPECT_EQ(c.maxClientWindow, 8192u << 4);  // the ACK's window, scaled by the SYN's shift
  EXPECT_GE(c.segmentsToKernel, 2u);
  EXPECT_GE(c.segmentsFromKernel, 1u);
}

// The namespace's kernel is the device's sender: it sends with the
// simulated peers' congestion control even on a host whose default (bbr,
// say) keeps the namespace from taking another one as its own.
TEST_F(GatewayDatagramTest, StreamsEndingInTheNamespaceSendWithThePeersCongestionControl) {
  start();
  uint32_t seq, ack;
  handshake(addressOf("127.0.0.1"), 4848, &seq, &ack);
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.streamsAccepted == 1; }));
  const std::string sockets = gateway_.kernelSockets();
  const size_t stream = sockets.find(":" + std::to_string(kClientPort));
  ASSERT_NE(stream, std::string::npos) << sockets;
  // ss gives a socket's details on the line after its addresses.
  const size_t details = sockets.find('\n', stream);
  ASSERT_NE(details, std::string::npos) << sockets;
  const std::string info = sockets.substr(details, sockets.find('\n', details + 1) - details);
  EXPECT_NE(info.find(std::string(" ") + testbed::kPeerCongestionControl + " "), std::string::npos) << sockets;
}

// Verification and a device, at both addresses the namespace answers, plain
// and sealed.
TEST_F(GatewayDatagramTest, StreamsReachVerifyAndTheDeviceWholeAndSealed) {
  struct Case {
    const char* version;
    bool sealed;
  };
  for (Case k : {Case{"2.9", false}, Case{"3.5", true}}) {
    SCOPED_TRACE(k.version);
    DatagramGatewayOptions options;
    options.version = k.version;
    start(options);
    if (k.sealed) agreeKeys();
    int verifyPort = gateway_.endpoint().verifyPort;
    EXPECT_EQ(verifyPort, k.sealed ? 4848 : 4080);
    std::string verify = request(addressOf("127.0.0.1"), static_cast<uint16_t>(verifyPort),
                                 "GET /verify HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n");
    EXPECT_EQ(verify.rfind("HTTP/1.1 200", 0), 0u) << verify;
    EXPECT_NE(verify.find("\r\n\r\nOK"), std::string::npos) << verify;
    ASSERT_EQ(gateway_.devices().size(), 1u);
    testsupport::DatagramDevice device = gateway_.devices()[0];
    std::string body = request(addressOf(gateway_.endpoint().deviceHost), static_cast<uint16_t>(device.port),
                               "GET /bytes/3000 HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n");
    size_t head = body.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos) << body;
    EXPECT_EQ(body.substr(head + 4), testsupport::HomeNet::patternBytes(0, 3000));
    DatagramCounters c = gateway_.counters();
    EXPECT_EQ(c.recordsOpened > 0, k.sealed);
    EXPECT_EQ(c.recordsDropped, 0u);
    auto log = gateway_.homeNet().gatewayRequests(gateway_.gatewayId());
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0].listener, "ice");
    EXPECT_EQ(log[0].status, 200);
    gateway_.stop();
  }
}

// An answer long enough that the gateway finishes and seals its segments
// on several threads: on the wire they keep the kernel's order, with
// their checksums whole (HandTcp checks each), plain and sealed.
TEST_F(GatewayDatagramTest, LongAnswersLeaveInOrderPlainAndSealed) {
  const size_t kLength = 1000000;
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    DatagramGatewayOptions options;
    options.version = sealed ? "3.5" : "2.9";
    start(options);
    if (sealed) agreeKeys();
    ASSERT_EQ(gateway_.devices().size(), 1u);
    testsupport::DatagramDevice device = gateway_.devices()[0];
    size_t early = 0;
    std::string body = hand().request(addressOf(gateway_.endpoint().deviceHost), static_cast<uint16_t>(device.port),
                                      "GET /bytes/" + std::to_string(kLength) +
                                          " HTTP/1.1\r\nHost: d\r\nConnection: close\r\n\r\n",
                                      &early);
    size_t head = body.find("\r\n\r\n");
    ASSERT_NE(head, std::string::npos);
    EXPECT_TRUE(body.substr(head + 4) == testsupport::HomeNet::patternBytes(0, kLength));
    EXPECT_EQ(early, 0u);
    DatagramCounters c = gateway_.counters();
    EXPECT_GT(c.segmentsFromKernel, kLength / 1414);
    EXPECT_EQ(c.recordsOpened > 0, sealed);
    gateway_.stop();
  }
}

TEST_F(GatewayDatagramTest, SealedTunnelTakesOnlyRecordsAndControls) {
  start();
  agreeKeys();
  expectEcho("sealed both ways");
  client_->sendRaw("\x07plain");  // dropped: the tunnel is keyed
  expectEcho("after the plain one");
  DatagramCounters c = gateway_.counters();
  EXPECT_EQ(c.plainDropped, 1u);
  EXPECT_EQ(c.recordsOpened, 2u);
  EXPECT_EQ(c.channelEchoes, 2u);
}

TEST_F(GatewayDatagramTest, KeepAliveIsAnsweredByNothingAndSentOnItsOwn) {
  DatagramGatewayOptions options;
  options.keepAliveMs = 0;
  options.portRangeStart = 0x9c41;
  start(options);
  agreeKeys();
  client_->sendRaw(controlDatagram(253, 0x9c41));
  // An answer to the 253 would arrive before this echo.
  client_->sendFramed(std::string("\x07") + "after");
  std::string d;
  ASSERT_TRUE(client_->receiveRaw(&d));
  EXPECT_EQ(static_cast<uint8_t>(d[0]), 252);
  EXPECT_EQ(gateway_.counters().keepAlivesReceived, 1u);
  ASSERT_TRUE(gateway_.setKeepAliveMs(50));
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(client_->receiveRaw(&d));
    EXPECT_EQ(d, controlDatagram(253, 0x9c41));  // plain on a keyed tunnel too
  }
  ASSERT_TRUE(gateway_.setKeepAliveMs(0));
}

TEST_F(GatewayDatagramTest, CloseNoticesTearDownTheStreams) {
  DatagramGatewayOptions options;
  options.keepAliveMs = 0;
  start(options);
  uint32_t seq, ack;
  handshake(addressOf("127.0.0.1"), static_cast<uint16_t>(gateway_.devices()[0].port), &seq, &ack);
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.streamsOpen == 1; }));
  client_->sendRaw(controlDatagram(254, options.portRangeStart));
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.teardowns == 1 && c.streamsOpen == 0; }));
  EXPECT_EQ(gateway_.counters().closeNoticesReceived, 1u);
  // The gateway's own notice: the same shape, then its teardown.
  expectEcho("again");
  ASSERT_TRUE(gateway_.sendCloseNotice());
  std::string d;
  ASSERT_TRUE(client_->receiveRaw(&d));
  EXPECT_EQ(d, controlDatagram(254, options.portRangeStart));
  EXPECT_EQ(gateway_.counters().teardowns, 2u);
  EXPECT_FALSE(gateway_.sendCloseNotice()) << "no client after the teardown";
}

TEST_F(GatewayDatagramTest, ResetAndRefusedStreamsMeetRst) {
  start();
  uint32_t seq, ack;
  uint32_t local = addressOf("127.0.0.1");
  uint16_t port = static_cast<uint16_t>(gateway_.devices()[0].port);
  handshake(local, port, &seq, &ack);
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.streamsOpen == 1; }));
  ASSERT_TRUE(gateway_.resetStreams());
  std::string tcp;
  uint32_t source;
  ASSERT_TRUE(client_->receiveSegment(&tcp, &source));
  EXPECT_TRUE(static_cast<uint8_t>(tcp[13]) & 0x04) << "RST expected";
  ASSERT_TRUE(gateway_.setRefuseStreams(true));
  HandTcp h = hand();
  client_->sendFramed(h.framed(local, h.segment(local, port, 0x02, 5000, 0, HandTcp::synOptions(), "")));
  ASSERT_TRUE(client_->receiveSegment(&tcp, &source));
  EXPECT_EQ(static_cast<uint8_t>(tcp[13]) & 0x14, 0x14) << "RST-ACK to a SYN expected";
}

// A segment for an address the gateway does not reach is answered at once
// as a closed port answers it, with a valid checksum from that address; a
// reset is not answered.
TEST_F(GatewayDatagramTest, SegmentsForOtherAddressesMeetRst) {
  struct Case {
    const char* name;
    uint8_t flags;
    uint32_t seq, ack;
    std::string payload;
    uint8_t answerFlags;  // 0: no answer
    uint32_t answerSeq, answerAck;
  };
  const Case cases[] = {
      {"SYN", 0x02, 5000, 0, "", 0x14, 0, 5001},
      {"SYN with data", 0x02, 7000, 0, "abc", 0x14, 0, 7004},
      {"data without ACK", 0x08, 9000, 0, "hello", 0x14, 0, 9005},
      {"ACK with data and FIN", 0x19, 100, 4242, "xy", 0x04, 4242, 0},
      {"RST", 0x04, 300, 0, "", 0, 0, 0},
  };
  DatagramGatewayOptions options;
  options.keepAliveMs = 0;  // a missing answer then ends the wait
  start(options);
  HandTcp h = hand();
  const uint32_t away = addressOf("192.0.2.7");
  const uint16_t port = static_cast<uint16_t>(gateway_.devices()[0].port);
  uint64_t answered = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    client_->sendFramed(h.framed(away, h.segment(away, port, c.flags, c.seq, c.ack, "", c.payload)));
    if (c.answerFlags == 0) continue;
    answered++;
    std::string tcp;
    uint32_t source = 0;
    ASSERT_TRUE(client_->receiveSegment(&tcp, &source));
    ASSERT_EQ(tcp.size(), 20u);
    EXPECT_EQ(source, away);
    EXPECT_EQ(HandTcp::be16(tcp, 0), port);
    EXPECT_EQ(HandTcp::be16(tcp, 2), kClientPort);
    EXPECT_EQ(static_cast<uint8_t>(tcp[13]), c.answerFlags);
    EXPECT_EQ(HandTcp::be32(tcp, 4), c.answerSeq);
    EXPECT_EQ(HandTcp::be32(tcp, 8), c.answerAck);
    EXPECT_TRUE(HandTcp::checksumValid(away, h.own, tcp));
  }
  // The reset went unanswered: a channel echo is the next datagram.
  expectEcho("after");
  DatagramCounters counters = gateway_.counters();
  EXPECT_EQ(counters.segmentsRefused, answered);
  EXPECT_EQ(counters.segmentsToKernel, 0u);
  EXPECT_EQ(counters.streamsAccepted, 0u);
}

TEST_F(GatewayDatagramTest, MalformedDatagramsAreDroppedAndCounted) {
  start();
  std::string seg20(20, '\0');
  std::string badOffset = seg20;
  badOffset[12] = static_cast<char>(0xf0);
  struct Case {
    const char* name;
    std::string datagram;
    bool keyed;
    uint64_t DatagramCounters::*counter;
  };
  const Case cases[] = {
      {"empty", "", false, &DatagramCounters::malformedDropped},
      {"short segment", std::string("\xff\xc6\x12\x00\x02", 5) + std::string(19, '\0'), false,
       &DatagramCounters::malformedDropped},
      {"data offset past the end", std::string("\xff\xc6\x12\x00\x02", 5) + badOffset, false,
       &DatagramCounters::malformedDropped},
      {"control of 6 bytes", std::string("\xfd\0\0\0\0\x9c", 6), false, &DatagramCounters::malformedDropped},
      {"channel 0", std::string("\0x", 2), false, &DatagramCounters::malformedDropped},
      {"record without a key", std::string(1, '\xfc') + std::string(32, 'a'), false,
       &DatagramCounters::recordsDropped},
      {"record of 32 bytes", std::string(1, '\xfc') + std::string(31, 'a'), true, &DatagramCounters::recordsDropped},
      {"record of an IV alone", std::string(1, '\xfc') + std::string(16, 'a'), true,
       &DatagramCounters::recordsDropped},
      {"record under another key", "", true, &DatagramCounters::recordsDropped},
  };
  for (Case k : cases) {
    SCOPED_TRACE(k.name);
    if (k.keyed && !client_->sealing) agreeKeys();
    if (k.datagram.empty() && k.keyed)
      k.datagram =
          std::string(1, '\xfc') + client_->cipher.sealUnopenable(std::string(16, 'k'), seg20.substr(0, 16));
    ASSERT_TRUE(gateway_.resetCounters());
    client_->sendRaw(k.datagram);
    expectEcho("still here");
    EXPECT_EQ(gateway_.counters().*k.counter, 1u);
  }
}

TEST_F(GatewayDatagramTest, RecordsWithBadPaddingAreDropped) {
  start();
  agreeKeys();
  std::string key = client_->cipher.aesKey();
  std::string block = "\x07" + std::string(14, 'p') + "\x02";  // pad 2, the byte before it is 'p'
  client_->sendRaw(std::string(1, '\xfc') + RecordCipher::sealBlocks(key, block));
  std::string zeroPad = std::string(15, 'p') + std::string(1, '\0');
  client_->sendRaw(std::string(1, '\xfc') + RecordCipher::sealBlocks(key, zeroPad));
  expectEcho("still here");
  EXPECT_EQ(gateway_.counters().recordsDropped, 2u);
}

// What the gateway sends on purpose reaches the client in the promised shape.
TEST_F(GatewayDatagramTest, GatewaySendsMalformedDatagramsOnRequest) {
  start();
  agreeKeys();
  expectEcho("hello");
  struct Case {
    MalformedKind kind;
    size_t length;  // 0: any
    uint8_t first;
    bool opens;
  };
  const Case cases[] = {
      {MalformedKind::kRecordShort, 17, 252, false},     {MalformedKind::kRecordNotBlocks, 32, 252, false},
      {MalformedKind::kRecordBadPadding, 33, 252, false}, {MalformedKind::kRecordWrongKey, 33, 252, false},
      {MalformedKind::kShortSegment, 0, 252, true},       {MalformedKind::kUnknownChannel, 0, 252, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    ASSERT_TRUE(gateway_.sendMalformed(k.kind));
    std::string d, plain;
    ASSERT_TRUE(client_->receiveRaw(&d));
    if (k.length) {
      EXPECT_EQ(d.size(), k.length);
    }
    EXPECT_EQ(static_cast<uint8_t>(d[0]), k.first);
    EXPECT_EQ(d.size() > 1 && client_->cipher.open(d.substr(1), &plain), k.opens);
  }
  ASSERT_TRUE(gateway_.sendMalformed(MalformedKind::kEmpty));
  std::string d = "x";
  ASSERT_TRUE(client_->receiveRaw(&d));
  EXPECT_TRUE(d.empty());
}

TEST_F(GatewayDatagramTest, LossAndDelayActOnDatagrams) {
  DatagramGatewayOptions options;
  options.keepAliveMs = 0;
  start(options);
  testsupport::DatagramImpairment all;
  all.lossPercent = 100;
  ASSERT_TRUE(gateway_.setImpairment(all));
  client_->sendFramed("\x07lost");
  ASSERT_TRUE(gateway_.waitFor([](const DatagramCounters& c) { return c.datagramsLost == 1; }));
  EXPECT_EQ(gateway_.counters().channelEchoes, 0u);
  testsupport::DatagramImpairment slow;
  slow.delayMs = 150;
  ASSERT_TRUE(gateway_.setImpairment(slow));
  auto before = std::chrono::steady_clock::now();
  expectEcho("slow");
  EXPECT_GE(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(300));  // both ways
}

// The launcher hands its programs the heap's huge pages on top of its own
// environment.
TEST(GatewayDatagramLaunch, TheGatewayRunsWithItsHeapInHugePages) {
  SKIP_WITHOUT_TUN();
  GatewayDatagram gateway;
  ASSERT_TRUE(gateway.start()) << gateway.output();
  std::ifstream in("/proc/" + std::to_string(gateway.endpoint().pid) + "/environ");
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto tunables = [](const std::vector<std::string>& entries) {
    for (const std::string& e : entries)
      if (e.rfind("GLIBC_TUNABLES=", 0) == 0) return e;
    return std::string("<none>");
  };
  std::vector<std::string> entries;
  for (size_t at = 0, end; at < text.size(); at = end + 1) {
    end = text.find('\0', at);
    if (end == std::string::npos) end = text.size();
    entries.push_back(text.substr(at, end - at));
  }
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(tunables(entries), tunables(testbed::withHugePageHeap(environ)));
  EXPECT_NE(tunables(entries).find("glibc.malloc.hugetlb="), std::string::npos);
}

TEST(GatewayDatagramCleanup, KilledGatewayLeavesNoNamespace) {
  SKIP_WITHOUT_TUN();
  // A namespace of a process that is gone, as a killed run leaves it.
  pid_t child = fork();
  if (child == 0) _exit(0);
  waitpid(child, nullptr, 0);
  std::string stale = "tbgw-" + std::to_string(child) + "-1";
  ASSERT_EQ(system(("ip netns add " + stale).c_str()), 0);
  GatewayDatagram gateway;
  ASSERT_TRUE(gateway.start()) << gateway.output();
  EXPECT_NE(access(("/run/netns/" + stale).c_str(), F_OK), 0) << "stale namespace left";
  std::string own = gateway.endpoint().netns;
  ASSERT_EQ(access(("/run/netns/" + own).c_str(), F_OK), 0);
  ASSERT_TRUE(gateway.killGateway());
  gateway.stop();
  EXPECT_NE(access(("/run/netns/" + own).c_str(), F_OK), 0) << own << " left after a kill";
}

TEST(GatewayDatagramCleanup, StoppedGatewayDeletesItsNamespace) {
  SKIP_WITHOUT_TUN();
  std::string own;
  {
    GatewayDatagram gateway;
    ASSERT_TRUE(gateway.start()) << gateway.output();
    own = gateway.endpoint().netns;
    ASSERT_FALSE(own.empty());
  }
  EXPECT_NE(access(("/run/netns/" + own).c_str(), F_OK), 0);
}

}  // namespace
