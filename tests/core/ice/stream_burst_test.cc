// A burst of streams through the datagram tunnel to the simulated gateway,
// whose kernel terminates them: far more at once than the tunnel's port
// range has ports. Needs root (the gateway's namespace).
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>

#include "core/ice/tcp_stream_fixture.h"

namespace {

using testsupport::DatagramGatewayOptions;

// Each stream asks for 1024 bytes and keeps the connection (keep-alive), so
// this side closes first, as an HTTP client does with the connections it
// does not keep; the next stream finds the ports in TIME-WAIT.
TEST_F(TcpOverDatagramsTest, BurstOfTwoThousandStreamsIsAnsweredAndTheTunnelStaysUsable) {
  startGateway(DatagramGatewayOptions());
  ASSERT_FALSE(HasFatalFailure());
  testsupport::DatagramDevice device = gateway().devices().at(0);
  const std::size_t size = 1024;
  const std::string body = testsupport::HomeNet::patternBytes(0, size);
  auto whole = [&](const std::string& got) {
    std::size_t head = got.find("\r\n\r\n");
    return head != std::string::npos && got.size() >= head + 4 + size &&
           got.compare(head + 4, size, body) == 0 && got.rfind("HTTP/1.1 200", 0) == 0;
  };
  const auto began = std::chrono::steady_clock::now();
  std::map<std::string, int> endings =
      burst(tunnel_, device.address, device.port, "GET /bytes/1024 HTTP/1.1\r\nHost: d\r\n\r\n", whole, 2000,
            std::chrono::seconds(50));
  EXPECT_EQ(endings, (std::map<std::string, int>{{"answered", 2000}}));
  EXPECT_LE(tunnel_->streamsRunning(), TunnelViaICEDatagrams::kMaxStreams);

  // At once, not after the burst's ports have waited out TIME-WAIT.
  std::string ending;
  std::string answer = exchange(device.address, device.port, get("/bytes/1024"), &ending, std::chrono::seconds(5));
  EXPECT_EQ(ending, "disconnected");
  EXPECT_TRUE(bodyOf(answer) == body) << answer.size();
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(50));
}

}  // namespace
