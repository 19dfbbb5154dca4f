// The tunnel's control datagrams and channel dispatch against a raw UDP
// socket standing in for the gateway, so every byte on the wire is seen:
// a keep-alive is answered with the exact plain 7-byte control datagram,
// also when the tunnel seals its data; teardown sends the close notice of
// the same shape; datagrams for ids without a handler are dropped.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "support/datagram_tunnel.h"
#include "support/loop_fixture.h"

namespace {

// A port range start whose two bytes differ, so their order shows.
constexpr std::uint16_t kRangeStart = 0xA1B2;

// The far end: a UDP socket on loopback that the tunnel sends to.
class RawPeer {
 public:
  RawPeer() {
    fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local));
    socklen_t length = sizeof(local);
    getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
  }
  ~RawPeer() { close(fd_); }
  int port() const { return port_; }
  void sendTo(int port, const std::string& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // The next datagram, or "<none>" after a generous wait.
  std::string receive() {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, 20000) != 1) return "<none>";
    char buffer[2048];
    ssize_t n = recv(fd_, buffer, sizeof(buffer), 0);
    return n < 0 ? "<error>" : std::string(buffer, static_cast<std::size_t>(n));
  }

 private:
  int fd_ = -1;
  int port_ = -1;
};

std::string control(std::uint8_t code) {
  return std::string{static_cast<char>(code), 0, 0, 0, 0, static_cast<char>(kRangeStart >> 8),
                     static_cast<char>(kRangeStart & 0xFF)};
}

class ControlDatagramTest : public LoopTest {
 protected:
  void open(bool sealed) {
    testsupport::DatagramTunnelSettings settings;
    settings.version = "3.5";
    settings.portRangeStart = kRangeStart;
    settings.portRangeEnd = kRangeStart + 10;
    // The base point as the gateway's key: a valid key agreement.
    if (sealed) settings.peerKey = std::string(1, '\x09') + std::string(31, '\0');
    tunnel_ = testsupport::openDatagramTunnel("127.0.0.1", peer_.port(), settings, &path_);
    ASSERT_TRUE(tunnel_);
    ASSERT_EQ(tunnel_->encrypting(), sealed);
  }
  void TearDown() override {
    if (tunnel_) {
      tunnel_->close();
      std::weak_ptr<TunnelViaICEDatagrams> weak = tunnel_;
      tunnel_.reset();
      EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    }
    path_.reset();
    LoopTest::TearDown();
  }

  RawPeer peer_;
  std::shared_ptr<testsupport::DatagramTestTunnel> tunnel_;
  std::shared_ptr<testsupport::UdpDatagramPath> path_;
};

TEST_F(ControlDatagramTest, KeepAliveIsAnsweredPlainAndTeardownSendsCloseNotice) {
  for (bool sealed : {false, true}) {
    SCOPED_TRACE(sealed ? "sealed" : "plain");
    open(sealed);
    ASSERT_FALSE(HasFatalFailure());
    // The gateway's keep-alive carries its own range start; the answer ours.
    peer_.sendTo(path_->localPort(), std::string{'\xFD', 0, 0, 0, 0, 0x12, 0x34});
    EXPECT_EQ(peer_.receive(), control(253));
    // Data of the same tunnel is sealed when the key was agreed.
    const std::uint8_t payload[] = {'x'};
    tunnel_->sendOnChannel(1, payload, sizeof(payload));
    std::string data = peer_.receive();
    ASSERT_FALSE(data.empty());
    EXPECT_EQ(static_cast<std::uint8_t>(data[0]), sealed ? 252 : 1);
    EXPECT_EQ(data.size(), sealed ? 33u : 2u);
    tunnel_->close();
    EXPECT_EQ(peer_.receive(), control(254));
    std::weak_ptr<TunnelViaICEDatagrams> weak = tunnel_;
    tunnel_.reset();
    EXPECT_TRUE(eventually([&] { return weak.expired(); }));
    path_.reset();
  }
}

TEST_F(ControlDatagramTest, DatagramsForIdsWithoutHandlerAreDropped) {
  open(false);
  ASSERT_FALSE(HasFatalFailure());
  std::mutex mutex;
  std::map<int, std::string> seen;
  ASSERT_EQ(tunnel_->registerChannel([&](std::uint8_t id, const std::uint8_t* data, unsigned length) {
    std::lock_guard<std::mutex> lock(mutex);
    seen[id].append(reinterpret_cast<const char*>(data), length);
  }), 1);
  // Unknown channels, the close notice (no channel has its id) and the
  // registered channel last: once that arrived, the others were handled.
  for (const std::string& datagram : {std::string("\xC8unknown"), std::string("\x02two"),
                                      std::string("\xFB") + "last id", control(254),
                                      std::string("\x01one")}) {
    peer_.sendTo(path_->localPort(), datagram);
  }
  ASSERT_TRUE(eventually([&] { return path_->datagramsReceived() == 5; }));
  std::lock_guard<std::mutex> lock(mutex);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[1], "one");
}

}  // namespace
