// TCP over the datagram tunnel under harder conditions: loss, delay and
// reordering injected by the gateway; the narrow receive window of device
// type 1; two tunnels with overlapping port ranges and equal LAN addresses
// carrying downloads at the same time.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/ice/tcp_stream_fixture.h"
#include "core/tunnel/ice/ConnectionTCPOverUDP.h"

namespace {

using testsupport::DatagramCounters;
using testsupport::DatagramGatewayOptions;
using testsupport::HomeNet;

// Sealed and plain run as separate tests, so they run side by side: each
// takes tens of seconds of transfers under loss.
class LossyTransfers : public TcpOverDatagramsTest, public ::testing::WithParamInterface<bool> {};

TEST_P(LossyTransfers, LossDelayAndReorderingLeaveTransfersWhole) {
  // 1 % loss at 60 ms round trips holds any Reno-style sender to about
  // 300 KB/s (MSS / RTT * 1.22 / sqrt(loss)), so the transfers are 2 MB
  // each way, not 50 MB, to keep the run short.
  const std::size_t size = 2u << 20;
  const bool keyPresent = GetParam();
  DatagramGatewayOptions options;
  options.keyPresent = keyPresent;
  options.impairment.lossPercent = 1;
  options.impairment.delayMs = 30;
  options.impairment.reorderPercent = 5;
  options.impairment.reorderMs = 10;
  startGateway(options);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(tunnel_->encrypting(), keyPresent);
  testsupport::DatagramDevice device = gateway().devices().at(0);
  std::string ending;
  std::string answer = exchange(device.address, device.port, get("/bytes/" + std::to_string(size)),
                                &ending, std::chrono::seconds(200));
  EXPECT_EQ(ending, "disconnected");
  EXPECT_TRUE(bodyOf(answer) == HomeNet::patternBytes(0, size)) << answer.size();
  std::string upload = HomeNet::patternBytes(3, size);
  answer = exchange(device.address, device.port, post(upload), &ending, std::chrono::seconds(200));
  EXPECT_EQ(ending, "disconnected");
  EXPECT_TRUE(bodyOf(answer) == upload) << answer.size();
  // The impairment did act on this run.
  EXPECT_GT(gateway().counters().datagramsLost, 0u);
  tunnel_.reset();
  path_.reset();
  EXPECT_TRUE(main_.stop());
}

INSTANTIATE_TEST_SUITE_P(Keys, LossyTransfers, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return std::string(info.param ? "sealed" : "plain");
                         });

TEST_F(TcpOverDatagramsTest, DeviceTypeOneKeepsTheReceiveWindowNarrow) {
  DatagramGatewayOptions options;
  options.deviceType = 1;
  startGateway(options);
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(tunnel_->deviceType(), 1);
  testsupport::DatagramDevice device = gateway().devices().at(0);
  const std::size_t size = 1u << 20;
  std::string answer = exchange(device.address, device.port, get("/bytes/" + std::to_string(size)));
  EXPECT_TRUE(bodyOf(answer) == HomeNet::patternBytes(0, size)) << answer.size();
  DatagramCounters c = gateway().counters();
  ASSERT_FALSE(c.syns.empty());
  EXPECT_EQ(c.syns[0].mss, 1414);
  EXPECT_EQ(c.syns[0].windowScale, 4);
  EXPECT_GT(c.maxClientWindow, 0u);
  EXPECT_LE(c.maxClientWindow, ConnectionTCPOverUDP::kNarrowWindow) << gateway().kernelSockets();
}

TEST_F(TcpOverDatagramsTest, DefaultDeviceTypeOpensTheWholeWindow) {
  startGateway(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  testsupport::DatagramDevice device = gateway().devices().at(0);
  const std::size_t size = 4u << 20;
  std::string answer = exchange(device.address, device.port, get("/bytes/" + std::to_string(size)));
  EXPECT_TRUE(bodyOf(answer) == HomeNet::patternBytes(0, size)) << answer.size();
  DatagramCounters c = gateway().counters();
  EXPECT_GT(c.maxClientWindow, ConnectionTCPOverUDP::kNarrowWindow);
  EXPECT_LE(c.maxClientWindow, ConnectionTCPOverUDP::kDefaultWindow);
}

TEST_F(TcpOverDatagramsTest, TunnelsWithOverlappingRangesAndEqualAddressesKeepApart) {
  startGateway(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  GatewayTunnel second;
  second.start(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  ASSERT_EQ(gateway().endpoint().lanAddress, second.gateway.endpoint().lanAddress);
  ASSERT_EQ(gateway().endpoint().portRangeStart, second.gateway.endpoint().portRangeStart);
  // Different sizes on each side, so a byte of one in the other shows.
  const std::size_t sizes[2] = {3u << 20, (3u << 20) + 4099};
  GatewayTunnel* sides[2] = {&main_, &second};
  std::shared_ptr<Stream> streams[2];
  std::shared_ptr<Connection> connections[2];
  for (int j = 0; j < 2; ++j) {
    testsupport::DatagramDevice device = sides[j]->gateway.devices().at(0);
    streams[j] = std::make_shared<Stream>();
    connections[j] = sides[j]->open(streams[j], device.address, device.port,
                                    get("/bytes/" + std::to_string(sizes[j])));
  }
  std::set<std::uint16_t> ports;
  for (int j = 0; j < 2; ++j) {
    SCOPED_TRACE(j);
    ASSERT_TRUE(streams[j]->waitEnd(std::chrono::seconds(120)));
    EXPECT_EQ(streams[j]->ending(), "disconnected");
    EXPECT_TRUE(bodyOf(streams[j]->data()) == HomeNet::patternBytes(0, sizes[j])) << streams[j]->size();
    DatagramCounters c = sides[j]->gateway.counters();
    ASSERT_EQ(c.syns.size(), 1u);
    ports.insert(c.syns[0].sourcePort);
    connections[j]->close();
  }
  EXPECT_EQ(ports.size(), 2u);  // a port one tunnel holds is in use for the other
  EXPECT_TRUE(second.stop());
}

}  // namespace
