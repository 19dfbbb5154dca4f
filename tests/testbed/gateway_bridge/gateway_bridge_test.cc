// The simulated gateway's bridge for cameras without RTSP over HTTP of
// their own: a request for the gateway itself (no LD_ID) that names a
// "dest" is half of an RTSP-over-HTTP session to that RTSP server. Raw
// GET/POST pairs on the gateway's forward port, in front of the simulated
// RTSP camera, with the lengths the sender claims for an endless body.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/rtsp_camera.h"
#include "support/rtsp_http_client.h"

namespace testsupport {
namespace {

const uint32_t kGateway = 1;

class GatewayBridgeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
    const std::string scenario = CameraServer::homenetScenario(12);
    ASSERT_FALSE(scenario.empty());
    ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
    port_ = net_.gateway(kGateway).lan;
  }

  // The headers the bridge reads: the gateway's client id without a
  // device, the destination, and the length a sender claims.
  static std::string bridgeHeaders(const std::string& destination) {
    return "Cookie: GC_ID=1\r\nSet-Cookie: dest=" + destination + "\r\nContent-length: 4294967295\r\n";
  }

  std::string destination() const { return "127.0.0.1:" + std::to_string(rtsp_.port()); }

  RtspCamera rtsp_;
  HomeNet net_;
  int port_ = -1;
};

TEST_F(GatewayBridgeTest, APairCarriesRtspToTheDestinationAndItsAnswersBack) {
  RtspHttpClient client(port_, "bridged", "/h264", bridgeHeaders(destination()));
  std::string head;
  ASSERT_TRUE(client.get(&head)) << head;
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  EXPECT_NE(head.find("\r\nContent-Type: application/x-rtsp-tunnelled\r\n"), std::string::npos) << head;
  const std::string describe = "DESCRIBE " + rtsp_.url(RtspCamera::kMpeg4Low) +
                               " RTSP/1.0\r\nCSeq: 7\r\nAccept: application/sdp\r\n\r\n";
  const std::string text = RtspHttpClient::base64(describe);
  ASSERT_TRUE(client.post(text.substr(0, 5)));
  ASSERT_TRUE(client.postMore(text.substr(5)));
  std::string body;
  ASSERT_TRUE(client.readGetUntil("m=video", &body)) << body;
  EXPECT_EQ(body.rfind("RTSP/1.0 200 OK\r\nCSeq: 7\r\n", 0), 0u) << body;
  EXPECT_NE(body.find("MP4V-ES"), std::string::npos) << body;

  const std::vector<HomeNetRequest> log = net_.gatewayRequests(kGateway);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "POST");
  for (const HomeNetRequest& r : log) {
    EXPECT_EQ(r.route, "bridge " + destination());
    EXPECT_EQ(r.header("x-sessioncookie"), "bridged");
  }
}

TEST_F(GatewayBridgeTest, ADestinationOutsideTheGatewayIsRefusedAndAGoneOneUnavailable) {
  const std::string outside = RtspHttpClient(port_, "outside", "/h264", bridgeHeaders("192.0.2.1:554")).getToClose();
  EXPECT_EQ(outside.rfind("HTTP/1.1 403 ", 0), 0u) << outside;
  ASSERT_TRUE(rtsp_.kill());
  const std::string gone = RtspHttpClient(port_, "gone", "/h264", bridgeHeaders(destination())).getToClose();
  EXPECT_EQ(gone.rfind("HTTP/1.0 503 ", 0), 0u) << gone;
}

}  // namespace
}  // namespace testsupport
