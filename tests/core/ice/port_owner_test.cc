// A tunnel hands a received segment to the stack only while the port map
// gives the segment's port to that tunnel, however many segments of the
// stream came before: a port moved to another tunnel and back is seen both
// times.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>

#include "core/ice/hand_stack_fixture.h"
#include "core/tunnel/ice/IcePortMap.h"

namespace {

constexpr std::size_t kPiece = 1000;

using PortOwnerTest = HandStackTest;

TEST_F(PortOwnerTest, SegmentsReachTheStackOnlyWhileThePortIsTheTunnels) {
  auto received = std::make_shared<StreamEvents>();
  ASSERT_NO_FATAL_FAILURE(openStream(received));
  const std::string sent = testsupport::HomeNet::patternBytes(0, 2 * kPiece);
  auto piece = [&](std::size_t index) { return deviceData(index * kPiece, sent.substr(index * kPiece, kPiece)); };
  deliver(piece(0));
  ASSERT_TRUE(eventually([&] { return received->bytes().size() == kPiece; }));

  // Another tunnel takes the port: the stream's next segment is not ours.
  // Only its address is used: a tunnel made here would install its own
  // output over the fixture's.
  auto anchor = std::make_shared<int>();
  std::shared_ptr<TunnelViaICESpecific> other(anchor, reinterpret_cast<TunnelViaICESpecific*>(anchor.get()));
  IcePortMap::instance().registerPort(clientPort_, other);
  deliver(piece(1));
  onLoop([] { return true; });  // a handover the segment made has run
  EXPECT_EQ(received->bytes().size(), kPiece);

  IcePortMap::instance().registerPort(clientPort_, tunnel_);
  deliver(piece(1));
  ASSERT_TRUE(eventually([&] { return received->bytes().size() == 2 * kPiece; }));
  EXPECT_TRUE(received->bytes() == sent);
  IcePortMap::instance().unregisterTunnel(other);
}

}  // namespace
