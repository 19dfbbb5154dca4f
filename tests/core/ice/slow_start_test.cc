// The stack as a sender in slow start against a receiver that acknowledges
// everything in flight with one segment, as a kernel's stretch
// acknowledgements do: the device is played by segments made by hand, and
// the stack's output is caught instead of sent, so this runs without root.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/ice/hand_stack_fixture.h"

namespace {

using testsupport::HandTcp;

using SlowStartTest = HandStackTest;

TEST_F(SlowStartTest, AStretchAcknowledgementGrowsTheWindowByAllItCovers) {
  const std::string upload(1u << 20, 'u');
  ASSERT_NO_FATAL_FAILURE(openStream());
  std::uint32_t acked = clientNext_;
  std::size_t seen = 1;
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
    deliver(device_.segment(lan_, clientPort_, 0x10, device_.isn + 1, acked, "", ""));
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
