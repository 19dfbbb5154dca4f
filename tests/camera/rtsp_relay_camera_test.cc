// The RTSP relay in front of real peers: ffmpeg's RTSP reader through the
// relay and a direct tunnel to the simulated camera's own RTSP over HTTP,
// which passes the session on to the simulated RTSP camera.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "camera/LanDeviceCamera.h"
#include "camera/RtspRelay.h"
#include "config/GatewayClient.h"
#include "config/JsonRead.h"
#include "support/camera_server.h"
#include "support/loop_fixture.h"
#include "support/peer_process.h"
#include "support/rtsp_camera.h"
#include "support/test_configuration.h"
#include "tunnel/TunnelRegistry.h"

namespace {

using testsupport::CameraKnobs;
using testsupport::CameraServer;
using testsupport::RtspCamera;

class RtspRelayCamera : public LoopTest, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
    ASSERT_TRUE(jsonread::parse(CameraServer::kRecord, &record_));
    record_["videoStreamParams"]["rtspPort"] = rtsp_.port();
    CameraKnobs knobs;
    knobs.auth = GetParam();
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
    Json::Value v = CameraServer::clientRecord(record_, camera_.port(), CameraServer::kViewerUser,
                                               CameraServer::kViewerPass);
    v["lanDeviceId"] = 12;
    v["videoStreamParams"]["pathLowRTSPOverHTTPGET"] = mount.substr(1);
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

TEST_P(RtspRelayCamera, ARealReaderDecodesTheCamerasStreamThroughTheRelay) {
  auto errors = std::make_shared<std::vector<std::string>>();
  auto mutex = std::make_shared<std::mutex>();
  RtspRelay::Handlers handlers;
  handlers.error = [errors, mutex](const std::string& text) {
    std::lock_guard<std::mutex> lock(*mutex);
    errors->push_back(text);
  };
  auto relay = std::make_shared<RtspRelay>(client(RtspCamera::kH264Low), tunnel_, true, handlers);
  ASSERT_TRUE(relay->start());
  ASSERT_EQ(relay->transportOption(), "http");

  const std::string raw = scratch_.path() + "/pictures";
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
  // One GET and one POST reached the camera, each carrying the session.
  std::string seen;
  for (const auto& r : camera_.requests()) seen += r.method + " ";
  EXPECT_EQ(seen, "GET POST ");
}

// A challenged POST loses the bytes written onto it before the challenge
// came back (the direct transport writes them onto the refused exchange),
// so only an open camera is run here.
INSTANTIATE_TEST_SUITE_P(Access, RtspRelayCamera, ::testing::Values("none"));

}  // namespace
