// The RTSP relay in front of real peers: ffmpeg's RTSP reader through the
// relay and a direct tunnel to the simulated camera's own RTSP over HTTP,
// or through the forward tunnel to the simulated gateway's bridge, each
// passing the session on to the simulated RTSP camera.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <tuple>

#include "camera/LanDeviceCamera.h"
#include "camera/RtspRelay.h"
#include "core/config/GatewayClient.h"
#include "core/config/JsonRead.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/loop_fixture.h"
#include "support/peer_process.h"
#include "support/rtsp_camera.h"
#include "support/test_configuration.h"
#include "core/tunnel/TunnelRegistry.h"
#include "core/tunnel/TunnelViaForward.h"

namespace {

using testsupport::CameraKnobs;
using testsupport::CameraServer;
using testsupport::RtspCamera;

// The camera's answer to the GET: its Content-Type; and whether it asks
// for the viewer's password ("none", "basic", "digest").
class RtspRelayCamera : public LoopTest,
                        public ::testing::WithParamInterface<std::tuple<const char*, const char*>> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
    ASSERT_TRUE(jsonread::parse(CameraServer::kRecord, &record_));
    record_["videoStreamParams"]["rtspPort"] = rtsp_.port();
    CameraKnobs knobs;
    knobs.tunnelContentType = std::get<0>(GetParam());
    knobs.auth = std::get<1>(GetParam());
    ASSERT_TRUE(camera_.start(Json::writeString(Json::StreamWriterBuilder(), record_), knobs, &error)) << error;
    auto config = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
    gateway_ = std::make_shared<GatewayClient>();
    config->setGatewayClient(gateway_);
    tunnel_ = TunnelRegistry::instance().Create("TunnelViaDirect", config, gateway_, nullptr);
  }
  void TearDown() override {
    if (tunnel_) tunnel_->close();
    LoopTest::TearDown();
  }

  // The client's record of the camera: its own RTSP over HTTP at the mount.
  std::shared_ptr<LanDeviceCamera> client(const std::string& mount) {
    Json::Value v = CameraServer::rtspOverHttpRecord(record_, camera_.port(), mount);
    v["lanDeviceId"] = 12;
    auto camera = std::make_shared<LanDeviceCamera>("camera", gateway_, v);
    camera->nativeRtspOverHttp = true;
    return camera;
  }

  RtspCamera rtsp_;
  CameraServer camera_;
  Json::Value record_;
  std::shared_ptr<GatewayClient> gateway_;
  std::shared_ptr<Tunnel> tunnel_;
  testsupport::TempDir scratch_;
};

// ffmpeg decodes five pictures of the low H.264 mount through relay; what
// it reported (only the reader leaving may be).
void decodeThrough(const std::shared_ptr<LanDeviceCamera>& camera, const std::shared_ptr<Tunnel>& tunnel,
                   const std::string& scratch) {
  auto errors = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  RtspRelay::Handlers handlers;
  handlers.error = [errors, mutex](const std::string& text) {
    std::lock_guard<std::mutex> lock(*mutex);
    errors->push_back(text);
  };
  auto relay = std::make_shared<RtspRelay>(camera, tunnel, true, handlers);
  ASSERT_TRUE(relay->start());
  ASSERT_EQ(relay->transportOption(), "http");

  const std::string raw = scratch + "/pictures";
  const int status = testsupport::runCommand(
      {testsupport::findProgram("ffmpeg"), "-nostdin", "-v", "error", "-rtsp_transport", relay->transportOption(),
       "-timeout", "20000000", "-i", relay->readerUrl(), "-frames:v", "5", "-f", "rawvideo", "-pix_fmt", "gray",
       "-y", raw},
      raw + ".log");
  EXPECT_EQ(status, 0) << testsupport::readFile(raw + ".log");
  EXPECT_EQ(testsupport::readFile(raw).size(), 320u * 240u * 5u);
  relay->stop();
  // The reader leaving before stop is the only thing that may be reported.
  std::lock_guard<std::mutex> lock(*mutex);
  EXPECT_LE(errors->size(), 1u);
  for (const std::string& text : *errors) EXPECT_EQ(text, "Local sdp socket error");
}

TEST_P(RtspRelayCamera, ARealReaderDecodesTheCamerasStreamThroughTheRelay) {
  decodeThrough(client(RtspCamera::kH264Low), tunnel_, scratch_.path());
  // One GET and one POST reached the camera, each carrying the session;
  // a camera with a password challenged each first.
  const bool open = std::string(std::get<1>(GetParam())) == "none";
  std::string plain, authenticated;
  for (const auto& r : camera_.requests()) (r.header("authorization").empty() ? plain : authenticated) += r.method + " ";
  EXPECT_EQ(plain, "GET POST ");
  EXPECT_EQ(authenticated, open ? "" : "GET POST ");
}

// A camera without its own RTSP over HTTP: the gateway bridges.
class RtspRelayBridge : public LoopTest {
 protected:
  static constexpr std::uint32_t kCamera = 12;  // the camera of the home network's camera scenario
  static constexpr std::uint32_t kGateway = 1;

  void TearDown() override {
    if (tunnel_) tunnel_->close();
    LoopTest::TearDown();
  }

  testsupport::HomeNet net_;
  std::shared_ptr<Tunnel> tunnel_;
};

TEST_F(RtspRelayBridge, ARealReaderDecodesThroughTheGatewaysBridge) {
  RtspCamera rtsp;
  std::string error;
  ASSERT_TRUE(rtsp.start(&error)) << error;
  const std::string scenario = CameraServer::homenetScenario(kCamera);
  ASSERT_FALSE(scenario.empty());
  ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
  const testsupport::GatewayPorts ports = net_.gateway(kGateway);
  auto gateway = testsupport::makeGateway(kGateway, "3.4", ports.publicPort, false, 0, 0);
  auto config = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
  config->setGatewayClient(gateway);
  tunnel_ = TunnelRegistry::instance().Create("TunnelViaForward", config, gateway, nullptr);
  tunnel_->connect();

  Json::Value v;
  ASSERT_TRUE(jsonread::parse(CameraServer::kRecord, &v));
  v["lanDeviceId"] = kCamera;
  v = CameraServer::clientRecord(v, net_.device(kCamera).port, CameraServer::kViewerUser, CameraServer::kViewerPass);
  auto camera = std::make_shared<LanDeviceCamera>("camera", gateway, v);
  camera->nativeRtspOverHttp = false;
  camera->rtspPort = static_cast<std::uint16_t>(rtsp.port());
  camera->streamPathLow = std::string(RtspCamera::kH264Low).substr(1);
  testsupport::TempDir scratch;
  decodeThrough(camera, tunnel_, scratch.path());
  // The GET and the POST each went to the bridge, as device 0.
  std::string seen;
  for (const auto& r : net_.gatewayRequests(kGateway)) {
    if (r.path == "/verify") continue;
    seen += r.method + " " + r.route + (r.hasCookie("LD_ID") ? " LD_ID" : "") + "; ";
  }
  const std::string bridge = "bridge 127.0.0.1:" + std::to_string(rtsp.port());
  EXPECT_EQ(seen, "GET " + bridge + "; POST " + bridge + "; ");
}

// "text/plain" reaches the reader as the tunnelled type.
INSTANTIATE_TEST_SUITE_P(AnswerType, RtspRelayCamera,
                         ::testing::Combine(::testing::Values("application/x-rtsp-tunnelled", "text/plain"),
                                            ::testing::Values("none", "basic", "digest")));

}  // namespace
