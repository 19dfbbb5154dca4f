// The stack as a sender in slow start against a receiver that acknowledges
// everything in flight with one segment, as a kernel's stretch
// acknowledgements do: the device is played by segments made by hand, and
// the stack's output is caught instead of sent, so this runs without root.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/ice/tcp_stream_fixture.h"
#include "core/lwip/LwipGlue.h"
#include "lwip/pbuf.h"
#include "core/tunnel/ice/TunnelViaICESpecific.h"

namespace {

using testsupport::HandTcp;

// Segments the stack sent while catchSegment was its output (loop thread).
std::mutex caughtMutex;
std::vector<std::string> caught;

int catchSegment(pbuf* segment, const ip4_addr_t*) {
  std::string bytes(segment->tot_len, '\0');
  pbuf_copy_partial(segment, &bytes[0], segment->tot_len, 0);
  std::lock_guard<std::mutex> lock(caughtMutex);
  caught.push_back(std::move(bytes));
  return ERR_OK;
}

class SlowStartTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    {
      std::lock_guard<std::mutex> lock(caughtMutex);
      caught.clear();
    }
    auto gateway = std::make_shared<GatewayClient>();
    gateway->setVersion("3.5");
    gateway->atLeastVersion3 = true;
    tunnel_ = std::make_shared<testsupport::DatagramTestTunnel>(nullptr, gateway, nullptr);
    tunnel_->setPortRange(40000, 40064);
    tunnel_->setDeviceType(2);
    tunnel_->setLanAddress(lan_);
    lwipGlueSetOutput(&catchSegment);  // after the tunnel installed its own
  }
  void TearDown() override {
    if (connection_) connection_->close();
    tunnel_->close();
    onLoop([] { return true; });  // the close and the teardown ran
    lwipGlueSetOutput(&TunnelViaICESpecific::lwipOutput);
    connection_.reset();
    tunnel_.reset();
    LoopTest::TearDown();
  }
  // The caught segments from index `from` on.
  static std::vector<std::string> caughtFrom(std::size_t from) {
    std::lock_guard<std::mutex> lock(caughtMutex);
    return std::vector<std::string>(caught.begin() + static_cast<long>(std::min(from, caught.size())),
                                    caught.end());
  }
  // One segment of the device to the stack, handled on the loop.
  void deliver(const std::string& tcp) {
    const std::string datagram = device_.framed(device_.own, tcp);
    onLoop([&] {
      tunnel_->onDatagram(reinterpret_cast<const std::uint8_t*>(datagram.data()), datagram.size());
      return true;
    });
  }

  const std::uint32_t lan_ = HandTcp::addressOf("198.18.0.1");
  HandTcp device_{HandTcp::addressOf("198.18.0.2"), 8080, 5000, nullptr, nullptr};
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel_;
  std::shared_ptr<Connection> connection_;
};

TEST_F(SlowStartTest, AStretchAcknowledgementGrowsTheWindowByAllItCovers) {
  const std::string upload(1u << 20, 'u');
  connection_ = ConnectionFactory::instance().Create("ice", tunnel_);
  connection_->connect("198.18.0.2", "8080", 0);
  ASSERT_TRUE(waitUntil([] {
    std::lock_guard<std::mutex> lock(caughtMutex);
    return !caught.empty();
  }));
  const std::string syn = caughtFrom(0).at(0);
  ASSERT_EQ(static_cast<std::uint8_t>(syn[13]) & 0x12, 0x02) << "SYN expected";
  const std::uint16_t clientPort = HandTcp::be16(syn, 0);
  std::uint32_t acked = HandTcp::be32(syn, 4) + 1;
  std::size_t seen = 1;
  // The device's window (8192 scaled by 16) is wider than the rounds reach.
  deliver(device_.segment(lan_, clientPort, 0x12, device_.isn, acked, HandTcp::synOptions(), ""));
  // Written once open, so the stack cuts it at the agreed segment size.
  connection_->write(upload.data(), static_cast<int>(upload.size()));
  onLoop([] { return true; });  // the write ran
  std::vector<std::size_t> inFlight;
  for (int round = 0; round < 5; ++round) {
    // What the stack sent since the last acknowledgement, all of it in order.
    std::uint32_t next = acked;
    for (const std::string& tcp : caughtFrom(seen)) {
      const std::size_t header = static_cast<std::size_t>(static_cast<std::uint8_t>(tcp[12]) >> 4) * 4;
      if (tcp.size() <= header) continue;
      EXPECT_EQ(HandTcp::be32(tcp, 4), next);
      next += static_cast<std::uint32_t>(tcp.size() - header);
    }
    seen += caughtFrom(seen).size();
    inFlight.push_back((next - acked) / 1414);
    acked = next;
    deliver(device_.segment(lan_, clientPort, 0x10, device_.isn + 1, acked, "", ""));
  }
  // Slow start doubles the segments in flight each round trip, as when every
  // segment is acknowledged (at most 2 segments more each round would give
  // 3, 5, 7, 9, 11).
  ASSERT_EQ(inFlight.size(), 5u);
  EXPECT_GE(inFlight[0], 3u);
  for (std::size_t i = 1; i < inFlight.size(); ++i) {
    EXPECT_EQ(inFlight[i], 2 * inFlight[i - 1]) << "round " << i;
  }
}

}  // namespace
