// TCP over the datagram tunnel against an in-process peer (stack_peer.h):
// the stack glue, the port range and the tunnel's stream slots, with no
// namespace or TUN device, so these run without root.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/ice/tcp_stream_fixture.h"
#include "core/lwip/LWIP.h"
#include "core/lwip/LwipGlue.h"
#include "support/stack_peer.h"
#include "core/tunnel/ice/TunnelViaICESpecific.h"

namespace {

using testsupport::StackPeer;
using testsupport::StackPeerSettings;

// The opening SYNs (not the answering SYN-ACKs) the stack sent while one of
// the outputs below was installed, and the last one's destination.
std::atomic<int> synsSeen{0};
std::atomic<std::uint32_t> synDestination{0};

void recordSyn(pbuf* segment, const ip4_addr_t* destination) {
  constexpr std::uint8_t kSyn = 0x02;
  constexpr std::uint8_t kAck = 0x10;
  std::uint8_t flags = 0;
  if (pbuf_copy_partial(segment, &flags, 1, 13) != 1 || (flags & (kSyn | kAck)) != kSyn) return;
  synDestination = destination->addr;
  ++synsSeen;
}

int recordAndSend(pbuf* segment, const ip4_addr_t* destination) {
  recordSyn(segment, destination);
  return TunnelViaICESpecific::lwipOutput(segment, destination);
}

int recordAndDrop(pbuf* segment, const ip4_addr_t* destination) {
  recordSyn(segment, destination);
  return ERR_OK;
}

// Takes a varying part of each batch (all, half, none, one) and hands what
// it took to the peer. Remembers the first datagram it did not take: the
// next one it is offered must be that one. A tunnel that loses or reorders
// datagrams of a batch the path took in part fails that check, even where
// the stream's retransmissions would mend the bytes.
class StingyPath : public DatagramPath {
 public:
  explicit StingyPath(std::shared_ptr<DatagramPath> inner) : inner_(std::move(inner)) {}
  int send(const std::uint8_t* data, std::size_t length) override {
    check(data, length);
    untaken_.clear();
    return inner_->send(data, length);
  }
  std::size_t sendBatch(const OutgoingDatagram* datagrams, std::size_t count) override {
    if (count == 0) return 0;
    check(datagrams[0].data, datagrams[0].length);
    const std::size_t shares[] = {count, count / 2, 0, 1};
    const std::size_t sent = inner_->sendBatch(datagrams, std::min(count, shares[batches_++ % 4]));
    if (sent == count) {
      untaken_.clear();
      return sent;
    }
    untaken_.assign(datagrams[sent].data, datagrams[sent].data + datagrams[sent].length);
    ++(sent > 0 ? partial_ : refused_);
    return sent;
  }
  int violations() const { return violations_; }
  int partial() const { return partial_; }
  int refused() const { return refused_; }

 private:
  void check(const std::uint8_t* data, std::size_t length) {
    if (!untaken_.empty() && std::vector<std::uint8_t>(data, data + length) != untaken_) ++violations_;
  }
  const std::shared_ptr<DatagramPath> inner_;
  std::size_t batches_ = 0;
  std::vector<std::uint8_t> untaken_;  // the tunnel's send lock serialises the calls
  std::atomic<int> violations_{0};
  std::atomic<int> partial_{0};
  std::atomic<int> refused_{0};
};

class StackGlueTest : public LoopTest {
 protected:
  void start(const StackPeerSettings& settings) {
    peer_ = std::make_unique<StackPeer>(settings);
    ASSERT_TRUE(onLoop([&] { return peer_->start(); }));
  }
  void TearDown() override {
    // The tunnels' own output again, should a test have replaced it.
    lwipGlueSetOutput(&TunnelViaICESpecific::lwipOutput);
    if (peer_) {
      onLoop([&] {
        peer_->stop();
        return true;
      });
      peer_.reset();
    }
    LoopTest::TearDown();
  }
  std::shared_ptr<Connection> open(const std::shared_ptr<Tunnel>& tunnel,
                                   const std::shared_ptr<ConnectionEventHandler>& handler,
                                   const std::string& bytes) {
    std::shared_ptr<Connection> c = ConnectionFactory::instance().Create("ice", tunnel);
    c->setEventHandler(handler);
    c->connect(peer_->settings().deviceAddress, std::to_string(peer_->settings().devicePort), 0);
    if (!bytes.empty()) c->write(bytes.data(), static_cast<int>(bytes.size()));
    return c;
  }
  // Echoes of `bytes`, each complete once it is whole.
  static Stream::Complete echoOf(const std::string& bytes) {
    return [bytes](const std::string& got) { return got == bytes; };
  }
  std::map<std::string, int> burstOf(int count, const std::string& bytes) {
    return burst(peer_->client(), peer_->settings().deviceAddress, peer_->settings().devicePort, bytes,
                 echoOf(bytes), count, std::chrono::seconds(30));
  }

  std::unique_ptr<StackPeer> peer_;
};

TEST_F(StackGlueTest, BytesWrittenBeforeTheStreamOpensAreEchoedInOrder) {
  start(StackPeerSettings());
  ASSERT_FALSE(HasFatalFailure());
  std::string bytes;
  for (int i = 0; i < 20000; ++i) bytes += static_cast<char>('a' + i % 26);
  auto stream = std::make_shared<Stream>();
  std::shared_ptr<Connection> c = open(peer_->client(), stream, bytes);
  ASSERT_TRUE(waitUntil([&] { return stream->size() >= bytes.size(); })) << stream->ending();
  EXPECT_EQ(stream->data(), bytes);
  EXPECT_EQ(peer_->accepted(), 1);
  c->close();
  EXPECT_TRUE(waitUntil([&] { return peer_->open() == 0; }));
}

// A quarter megabyte each way through a path that takes batches in part or
// not at all: the echo is whole and every datagram left once, in the order
// made. (The peer echoes into its send buffer unchecked, so the transfer
// stays below that buffer.)
TEST_F(StackGlueTest, DatagramsAPathTakesInPartLeaveLaterInOrder) {
  start(StackPeerSettings());
  ASSERT_FALSE(HasFatalFailure());
  auto path = std::make_shared<StingyPath>(peer_->pathToPeer());
  onLoop([&] {
    peer_->client()->setDatagramPath(path);
    return true;
  });
  std::string bytes(256 << 10, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 + i / 1414);
  auto stream = std::make_shared<Stream>();
  std::shared_ptr<Connection> c = open(peer_->client(), stream, bytes);
  ASSERT_TRUE(waitUntil([&] { return stream->size() >= bytes.size(); }, std::chrono::seconds(60)))
      << stream->ending() << " after " << stream->size() << " bytes";
  EXPECT_TRUE(stream->data() == bytes);
  EXPECT_EQ(path->violations(), 0);
  EXPECT_GT(path->partial(), 0);
  EXPECT_GT(path->refused(), 0);
  c->close();
}

// The stack's segments leave through the output installed in the glue and
// nowhere else: passed on, the stream works; swallowed, the device never
// hears of the stream.
TEST_F(StackGlueTest, SegmentsLeaveThroughTheInstalledOutputOnly) {
  start(StackPeerSettings());
  ASSERT_FALSE(HasFatalFailure());
  const std::uint32_t device = inet_addr(peer_->settings().deviceAddress.c_str());

  synsSeen = 0;
  lwipGlueSetOutput(&recordAndSend);
  auto echoed = std::make_shared<Stream>();
  std::shared_ptr<Connection> passed = open(peer_->client(), echoed, "ping");
  ASSERT_TRUE(waitUntil([&] { return echoed->size() == 4; })) << echoed->ending();
  EXPECT_EQ(echoed->data(), "ping");
  EXPECT_GE(synsSeen.load(), 1);
  EXPECT_EQ(synDestination.load(), device);
  passed->close();
  ASSERT_TRUE(waitUntil([&] { return peer_->open() == 0; }));

  synsSeen = 0;
  synDestination = 0;
  lwipGlueSetOutput(&recordAndDrop);
  auto unheard = std::make_shared<Stream>();
  std::shared_ptr<Connection> dropped = open(peer_->client(), unheard, "lost");
  ASSERT_TRUE(waitUntil([&] { return synsSeen.load() >= 1; }));
  EXPECT_EQ(synDestination.load(), device);
  EXPECT_EQ(peer_->accepted(), 1);  // the first stream only
  EXPECT_EQ(unheard->size(), 0u);
  dropped->close();
}

TEST_F(StackGlueTest, EveryPortOfTheRangeOwnedByAnotherTunnelGivesAddressInUse) {
  StackPeerSettings settings;
  settings.portRangeStart = 40100;
  settings.portRangeEnd = 40101;  // one port: 40100
  start(settings);
  ASSERT_FALSE(HasFatalFailure());
  auto first = std::make_shared<Stream>();
  std::shared_ptr<Connection> holding = open(peer_->client(), first, "x");
  ASSERT_TRUE(waitUntil([&] { return first->size() == 1; })) << first->ending();

  std::shared_ptr<testsupport::DatagramTestTunnel> other = onLoop([&] { return peer_->openClientTunnel(); });
  auto second = std::make_shared<Stream>();
  std::shared_ptr<Connection> refused = open(other, second, "y");
  ASSERT_TRUE(second->waitEnd(std::chrono::seconds(20)));
  EXPECT_EQ(second->ending(), "error:ADDRESS_IN_USE");
  EXPECT_EQ(peer_->accepted(), 1);
  // The refused stream gave its slot back.
  EXPECT_TRUE(waitUntil([&] { return other->streamsRunning() == 0; }));
  holding->close();
}

// More streams at once than the range has ports: each waits for a slot,
// all are answered, no more than the slots run at once, and the ports the
// burst left in TIME-WAIT do not refuse the next stream.
TEST_F(StackGlueTest, BurstBeyondThePortRangeIsAnsweredAndLeavesTheTunnelUsable) {
  StackPeerSettings settings;
  settings.portRangeStart = 40200;
  settings.portRangeEnd = 40208;  // 8 ports
  start(settings);
  ASSERT_FALSE(HasFatalFailure());
  const std::string bytes = "ping over the tunnel";
  std::map<std::string, int> endings = burstOf(300, bytes);
  EXPECT_EQ(endings, (std::map<std::string, int>{{"answered", 300}}));
  EXPECT_EQ(peer_->accepted(), 300);
  EXPECT_LE(peer_->mostOpen(), 8);

  auto next = std::make_shared<Stream>();
  std::shared_ptr<Connection> c = open(peer_->client(), next, bytes);
  EXPECT_TRUE(waitUntil([&] { return next->size() == bytes.size(); }, std::chrono::seconds(5)))
      << next->ending();
  c->close();
  EXPECT_TRUE(waitUntil([&] { return peer_->client()->streamsRunning() == 0; }));
}

// A stream waiting for a slot that is closed never opens, and the next
// waiting one takes the slot in its place.
TEST_F(StackGlueTest, ClosingAWaitingStreamCancelsItsTurn) {
  StackPeerSettings settings;
  settings.portRangeStart = 40300;
  settings.portRangeEnd = 40301;  // one slot
  start(settings);
  ASSERT_FALSE(HasFatalFailure());
  auto holder = std::make_shared<Stream>();
  std::shared_ptr<Connection> holding = open(peer_->client(), holder, "a");
  ASSERT_TRUE(waitUntil([&] { return holder->size() == 1; })) << holder->ending();
  auto cancelled = std::make_shared<Stream>();
  std::shared_ptr<Connection> waiting = open(peer_->client(), cancelled, "b");
  auto later = std::make_shared<Stream>();
  std::shared_ptr<Connection> next = open(peer_->client(), later, "c");
  ASSERT_TRUE(waitUntil([&] { return peer_->client()->streamsWaiting() == 2; }));
  waiting->close();
  EXPECT_TRUE(waitUntil([&] { return peer_->client()->streamsWaiting() == 1; }));
  holding->close();
  ASSERT_TRUE(waitUntil([&] { return later->size() == 1; })) << later->ending();
  EXPECT_EQ(later->data(), "c");
  EXPECT_EQ(peer_->accepted(), 2);
  EXPECT_EQ(cancelled->size(), 0u);
  next->close();
}

}  // namespace
