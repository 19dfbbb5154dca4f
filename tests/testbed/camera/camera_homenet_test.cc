// A camera of a home-network scenario: listed by the service with its
// record, reached through its gateway's forward with the client's cookies,
// serving the same pictures as a camera started on its own.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/peer_process.h"

namespace testsupport {
namespace {

const uint32_t kCamera = 12;
const char kCookies[] = "JSESSIONID=SESSION-OWNER, GC_ID=1, LD_ID=12";

// Returns false on malformed text. The reader gets no error string, so callers print the text
// themselves when parsing fails.
bool parse(const std::string& text, Json::Value* out) {
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  return reader->parse(text.data(), text.data() + text.size(), out, nullptr);
}

class CameraHomeNetTest : public ::testing::Test {
 protected:
  // The scenario has to be running before the camera is attached, because the device's port and
  // control channel are asked from the running network. A failed ASSERT here also keeps the test
  // body from running.
  void SetUp() override {
    const std::string scenario = CameraServer::homenetScenario(kCamera);
    ASSERT_FALSE(scenario.empty());
    ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
    camera_.attach(net_.device(kCamera).port, net_.device(kCamera).control);
  }

  // Members are destroyed in reverse order, so camera_ goes before the network whose device it is
  // attached to.
  HomeNet net_;
  CameraServer camera_;
  TempDir dir_;
};

TEST_F(CameraHomeNetTest, ServiceListsTheCameraRecordAtItsPort) {
  std::string out;
  ASSERT_EQ(runCurl(dir_, {"-H", "Cookie: JSESSIONID=SESSION-OWNER", net_.serviceBaseUrl() + "/kv/ld"}, &out), 0);
  Json::Value reply;
  ASSERT_TRUE(parse(out, &reply)) << out;
  // Points into reply, so reply must stay alive and unchanged while the record is checked. It
  // stays null when no device has the camera's id.
  const Json::Value* camera = nullptr;
  for (const Json::Value& d : reply["devices"])
    if (d["lanDeviceId"].asUInt() == kCamera) camera = &d;
  ASSERT_NE(camera, nullptr) << out;
  EXPECT_EQ((*camera)["deviceDesc"]["classDevice"].asString(), "camera");
  EXPECT_EQ((*camera)["ipAddress"].asString(), "127.0.0.1");
  EXPECT_EQ((*camera)["port"].asInt(), camera_.port());
  EXPECT_EQ((*camera)["videoEncoding"].asString(), "MJPEG");
  EXPECT_EQ((*camera)["viewerUser"].asString(), "viewer");
  EXPECT_EQ((*camera)["videoStreamParams"]["controlParams"]["zoomIn"].asString(), "/zoom?step=1");
  // Members that start with an underscore must not show up in the record that clients receive.
  EXPECT_FALSE(camera->isMember("_frames"));
  EXPECT_FALSE(camera->isMember("_knobs"));
}

TEST_F(CameraHomeNetTest, ForwardReachesTheCameraWithTheClientsCookies) {
  const GatewayPorts gateway = net_.gateway(1);
  const std::string base = std::string(gateway.publicTls ? "https" : "http") + "://127.0.0.1:" +
                           std::to_string(gateway.publicPort);
  std::string body;
  const std::string file = dir_.path() + "/snapshot";
  // -k accepts the gateway's certificate unchecked, which matters when the forward speaks TLS. The
  // picture goes to a file, so its bytes can be compared with the source.
  ASSERT_EQ(runCurl(dir_, {"-k", "-o", file, "-H", std::string("Cookie: ") + kCookies, base + "/snapshot.jpg"}, &body),
            0);
  EXPECT_TRUE(readFile(file) == CameraServer::frame(false, 0));

  const std::string out = dir_.path() + "/stream";
  ASSERT_EQ(runCommand({"/bin/mkdir", out}), 0);
  // -c copy stores the pictures without encoding them again, which the byte comparison below
  // depends on. The -rw_timeout value is in microseconds, so a silent stream fails after 20
  // seconds.
  ASSERT_EQ(runCommand({findProgram("ffmpeg"), "-nostdin", "-loglevel", "error", "-rw_timeout", "20000000",
                        "-headers", std::string("Cookie: ") + kCookies + "\r\n", "-f", "mpjpeg", "-i",
                        base + "/video.mjpg?size=low", "-frames:v", "5", "-c", "copy", "-f", "image2",
                        out + "/%03d.jpg"},
                       out + ".log"),
            0)
      << readFile(out + ".log");
  for (int i = 0; i < 5; i++) {
    char name[16];
    // ffmpeg numbers its files from 1 while the source pictures count from 0: /001.jpg is compared
    // with frame 0.
    snprintf(name, sizeof name, "/%03d.jpg", i + 1);
    EXPECT_TRUE(readFile(out + name) == CameraServer::frame(true, static_cast<uint64_t>(i))) << i;
  }

  // The camera's own log shows what came through the forward: one request for the snapshot and one
  // for the stream, with the query kept.
  std::vector<HomeNetRequest> log = camera_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].target, "/snapshot.jpg");
  EXPECT_EQ(log[1].target, "/video.mjpg?size=low");
  for (const HomeNetRequest& r : log) {
    EXPECT_EQ(r.cookie("JSESSIONID"), "SESSION-OWNER");
    EXPECT_EQ(r.cookie("GC_ID"), "1");
    EXPECT_EQ(r.cookie("LD_ID"), "12");
  }
}

}  // namespace
}  // namespace testsupport
