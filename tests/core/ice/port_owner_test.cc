// A tunnel hands a received segment to the stack only while the port map
// gives the segment's port to that tunnel, however many segments of the
// stream came before: a port moved to another tunnel and back is seen both
// times.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "core/ice/hand_stack_fixture.h"
#include "core/tunnel/ice/IcePortMap.h"

namespace {

constexpr std::size_t kPiece = 1000;

class ReceivedBytes : public ConnectionEventHandler {
 public:
  void error(std::string) override {}
  void disconnected() override {}
  void connected() override {}
  void dataReceived(const char* data, int length) override {
    std::lock_guard<std::mutex> lock(mutex_);
    bytes_.append(data, static_cast<std::size_t>(length));
  }
  std::string bytes() {
    std::lock_guard<std::mutex> lock(mutex_);
    return bytes_;
  }

 private:
  std::mutex mutex_;
  std::string bytes_;
};

using PortOwnerTest = HandStackTest;

TEST_F(PortOwnerTest, SegmentsReachTheStackOnlyWhileThePortIsTheTunnels) {
  auto received = std::make_shared<ReceivedBytes>();
  connection_ = ConnectionFactory::instance().Create("ice", tunnel_);
  connection_->setEventHandler(received);
  std::uint16_t clientPort = 0;
  std::uint32_t clientNext = 0;
  ASSERT_NO_FATAL_FAILURE(open(&clientPort, &clientNext));
  const std::string sent = testsupport::HomeNet::patternBytes(0, 2 * kPiece);
  auto piece = [&](std::size_t index) {
    const std::size_t at = index * kPiece;
    return device_.segment(lan_, clientPort, 0x18, device_.isn + 1 + static_cast<std::uint32_t>(at), clientNext, "",
                           sent.substr(at, kPiece));
  };
  deliver(piece(0));
  ASSERT_TRUE(eventually([&] { return received->bytes().size() == kPiece; }));

  // Another tunnel takes the port: the stream's next segment is not ours.
  // Only its address is used: a tunnel made here would install its own
  // output over the fixture's.
  auto anchor = std::make_shared<int>();
  std::shared_ptr<TunnelViaICESpecific> other(anchor, reinterpret_cast<TunnelViaICESpecific*>(anchor.get()));
  IcePortMap::instance().registerPort(clientPort, other);
  deliver(piece(1));
  onLoop([] { return true; });  // a handover the segment made has run
  EXPECT_EQ(received->bytes().size(), kPiece);

  IcePortMap::instance().registerPort(clientPort, tunnel_);
  deliver(piece(1));
  ASSERT_TRUE(eventually([&] { return received->bytes().size() == 2 * kPiece; }));
  EXPECT_TRUE(received->bytes() == sent);
  IcePortMap::instance().unregisterTunnel(other);
}

}  // namespace
