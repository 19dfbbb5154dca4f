// Faults from the gateway's side: streams reset while connecting and in the
// middle of a transfer end in an error and leave nothing behind (control
// block, connection in the tunnel's set, pending bytes); the gateway's
// malformed datagrams are dropped and the tunnel carries streams after them.
#include <gtest/gtest.h>

#include <string>

#include "core/ice/tcp_stream_fixture.h"
#include "core/lwip/LWIP.h"
#include "core/tunnel/ice/ConnectionTCPOverUDP.h"

namespace {

using testsupport::DatagramCounters;
using testsupport::DatagramGatewayOptions;
using testsupport::HomeNet;
using testsupport::MalformedKind;

// Both counts are read through onLoop instead of straight from the test's thread. The control
// block count comes from the LWIP singleton, so it covers more than one tunnel; the connection
// count goes through tunnel_, so it must be taken before a test resets that pointer.
class StreamFaultsTest : public TcpOverDatagramsTest {
 protected:
  std::size_t controlBlocks() { return onLoop([] { return LWIP::instance()->controlBlockCount(); }); }
  std::size_t tunnelConnections() { return onLoop([this] { return tunnel_->connectionCount(); }); }
};

TEST_F(StreamFaultsTest, ResetsEndStreamsInAnErrorAndLeaveNothingBehind) {
  enum class When { kConnecting, kDownloading, kUploading };
  // 32 MiB keeps a transfer unfinished when the reset arrives: the download is cut once just over
  // 1 MiB has been received, the upload while bytes are still pending on this side.
  const std::size_t big = 32u << 20;
  for (When when : {When::kConnecting, When::kDownloading, When::kUploading}) {
    SCOPED_TRACE(static_cast<int>(when));
    startGateway(DatagramGatewayOptions());
    ASSERT_FALSE(HasFatalFailure());
    testsupport::DatagramDevice device = gateway().devices().at(0);
    // Set in every round before the stream opens, so only the kConnecting round has its connection
    // refused; the other two must connect first and are reset later.
    ASSERT_TRUE(gateway().setRefuseStreams(when == When::kConnecting));
    auto stream = std::make_shared<Stream>();
    std::shared_ptr<Connection> connection = main_.open(
        stream, device.address, device.port,
        when == When::kUploading ? post(HomeNet::patternBytes(0, big)) : get("/bytes/" + std::to_string(big)));
    // The cast gives access to pendingBytes(), but it is also a second owner, which has to be
    // released before the expiry check below can succeed.
    auto tcp = std::dynamic_pointer_cast<ConnectionTCPOverUDP>(connection);
    ASSERT_TRUE(tcp);
    if (when == When::kDownloading) {
      ASSERT_TRUE(waitUntil([&] { return stream->size() > (1u << 20); }));
    } else if (when == When::kUploading) {
      // Waiting for the gateway to count the stream as open ensures that resetStreams() has
      // something to reset.
      ASSERT_TRUE(gateway().waitFor([](const DatagramCounters& c) { return c.streamsOpen == 1; }));
      EXPECT_GT(onLoop([&] { return tcp->pendingBytes(); }), 0u);
    }
    if (when != When::kConnecting) {
      ASSERT_TRUE(gateway().resetStreams());
    }
    ASSERT_TRUE(stream->waitEnd(std::chrono::seconds(60)));
    // A refused connect is expected to report the same text as a reset in mid-transfer. Stream
    // keeps only its first ending, so a later event could not hide a different one.
    EXPECT_EQ(stream->ending(), "error:Connection reset.");
    EXPECT_EQ(onLoop([&] { return tcp->pendingBytes(); }), 0u);
    EXPECT_EQ(tunnelConnections(), 0u);
    EXPECT_EQ(controlBlocks(), 0u);
    // Once both local owners are gone, expiry shows that neither the tunnel nor a callback still
    // holds the connection.
    std::weak_ptr<Connection> weak = connection;
    tcp.reset();
    connection.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    // These are copies of main_'s pointers. stop() waits for the tunnel to expire, so a copy kept
    // here would make it time out and return false.
    tunnel_.reset();
    path_.reset();
    EXPECT_TRUE(main_.stop());
  }
}

TEST_F(StreamFaultsTest, MalformedDatagramsOfTheGatewayAreDropped) {
  const MalformedKind kinds[] = {
      MalformedKind::kEmpty,           MalformedKind::kShortSegment,      MalformedKind::kBadDataOffset,
      MalformedKind::kRecordShort,     MalformedKind::kRecordNotBlocks,   MalformedKind::kRecordBadPadding,
      MalformedKind::kRecordWrongKey,  MalformedKind::kUnknownChannel,
  };
  for (bool keyPresent : {true, false}) {
    SCOPED_TRACE(keyPresent ? "sealed" : "plain");
    startGateway(keyPresent);
    ASSERT_FALSE(HasFatalFailure());
    bool called = false;
    // On a fresh tunnel the first id handed out is 1, the channel the hello below uses. Its echo
    // sets called, which is read through onLoop.
    ASSERT_EQ(tunnel_->registerChannel([&](std::uint8_t, const std::uint8_t*, unsigned) { called = true; }), 1);
    // The gateway speaks to a client it has heard.
    const std::uint8_t hello[] = {'h'};
    tunnel_->sendOnChannel(1, hello, sizeof(hello));
    ASSERT_TRUE(waitUntil([&] { return onLoop([&] { return called; }); }));
    for (MalformedKind kind : kinds) {
      SCOPED_TRACE(static_cast<int>(kind));
      // Taken before sending, so a fast arrival is not missed. Waiting for the count to rise puts
      // each kind on the path before the next is sent.
      const std::uint64_t before = path_->datagramsReceived();
      ASSERT_TRUE(gateway().sendMalformed(kind));
      ASSERT_TRUE(waitUntil([&] { return path_->datagramsReceived() > before; }));
    }
    // No stream has been opened yet in this round, so any connection here would have come from a
    // malformed datagram.
    EXPECT_EQ(onLoop([&] { return tunnel_->connectionCount(); }), 0u);
    // Nothing the client sent back was malformed, and streams still flow.
    testsupport::DatagramDevice device = gateway().devices().at(0);
    std::string ending;
    std::string answer = exchange(device.address, device.port, get("/bytes/100000"), &ending);
    EXPECT_EQ(ending, "disconnected");
    EXPECT_TRUE(bodyOf(answer) == HomeNet::patternBytes(0, 100000)) << answer.size();
    DatagramCounters c = gateway().counters();
    EXPECT_EQ(c.malformedDropped, 0u);
    EXPECT_EQ(c.recordsDropped, 0u);
    EXPECT_EQ(c.plainDropped, 0u);
    tunnel_.reset();
    path_.reset();
    EXPECT_TRUE(main_.stop());
  }
}

}  // namespace
