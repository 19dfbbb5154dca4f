// The simulated camera's RTSP over HTTP, in front of the simulated RTSP
// camera: ffmpeg's RTSP-over-HTTP reader decodes every stream through the
// camera's HTTP port; raw GET/POST pairs show the answer's head, the
// base64 decoding of separately encoded messages, the viewer challenge,
// and the session's end.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "support/camera_server.h"
#include "support/eventually.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "support/rtsp_camera.h"
#include "support/rtsp_http_client.h"

namespace testsupport {

namespace {

class CameraRtspTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
    Json::Value record;
    Json::CharReaderBuilder builder;
    std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
    const std::string text = CameraServer::kRecord;
    ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &record, nullptr));
    record["videoStreamParams"]["rtspPort"] = rtsp_.port();
    ASSERT_TRUE(camera_.start(Json::writeString(Json::StreamWriterBuilder(), record), CameraKnobs(), &error))
        << error;
  }

  // The default knobs with the changes set() makes.
  template <typename Set>
  bool setKnobs(Set set) {
    CameraKnobs k;
    set(k);
    return camera_.setKnobs(k);
  }

  std::string url(const std::string& mount, const std::string& credentials = "") const {
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(camera_.port()) + mount;
  }

  // ffmpeg's RTSP-over-HTTP reader decodes `count` pictures in gray; their bytes.
  std::string decode(const std::string& url, int count) {
    const std::string raw = scratch_.path() + "/pictures-" + std::to_string(++runs_);
    const int status = runCommand({findProgram("ffmpeg"), "-nostdin", "-v", "error", "-rtsp_transport", "http",
                                   "-timeout", "20000000", "-i", url, "-frames:v", std::to_string(count), "-f",
                                   "rawvideo", "-pix_fmt", "gray", "-y", raw},
                                  raw + ".log");
    EXPECT_EQ(status, 0) << readFile(raw + ".log");
    return readFile(raw);
  }

  RtspCamera rtsp_;
  CameraServer camera_;
  TempDir scratch_;
  int runs_ = 0;
};

class CameraRtspMountTest : public CameraRtspTest, public ::testing::WithParamInterface<RtspMount> {};

TEST_P(CameraRtspMountTest, FfmpegOverHttpDecodesTheStreamThroughTheCamera) {
  const RtspMount& m = GetParam();
  const int count = 25;
  EXPECT_EQ(decode(url(m.path), count).size(), static_cast<size_t>(m.width * m.height * count));
  // One GET and one POST, paired by their cookie, at the stream's path.
  const std::vector<HomeNetRequest> log = camera_.requests();
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[1].method, "POST");
  for (const HomeNetRequest& r : log) EXPECT_EQ(r.target, m.path);
  EXPECT_NE(log[0].header("x-sessioncookie"), "");
  EXPECT_EQ(log[0].header("x-sessioncookie"), log[1].header("x-sessioncookie"));
  EXPECT_TRUE(eventually([this] { return camera_.rtspSessions() == 0; }));
}

INSTANTIATE_TEST_SUITE_P(Mounts, CameraRtspMountTest, ::testing::ValuesIn(RtspCamera::mounts()),
                         [](const ::testing::TestParamInfo<RtspMount>& info) { return mountTestName(info.param); });

// Each RTSP message is encoded on its own, so padding ends a group inside
// the body; a piece of the body may end inside a group.
TEST_F(CameraRtspTest, GetAnswerHasTheKnobsTypeAndCarriesTheServersAnswersToThePost) {
  for (const char* type : {"application/x-rtsp-tunnelled", "text/plain"}) {
    SCOPED_TRACE(type);
    ASSERT_TRUE(setKnobs([type](CameraKnobs& k) { k.tunnelContentType = type; }));
    RtspHttpClient client(camera_.port(), std::string("c-") + type, "/h264");
    std::string head;
    ASSERT_TRUE(client.get(&head)) << head;
    EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
    EXPECT_NE(head.find("\r\nContent-Type: " + std::string(type) + "\r\n"), std::string::npos) << head;

    std::string body;
    for (int cseq : {1, 2}) {
      std::string options;
      // A length that is no multiple of 3, so that its text ends in padding.
      for (std::string agent = "x"; options.size() % 3 != 1; agent += "x") {
        options = "OPTIONS " + rtsp_.url(RtspCamera::kH264) + " RTSP/1.0\r\nCSeq: " + std::to_string(cseq) +
                  "\r\nUser-Agent: " + agent + "\r\n\r\n";
      }
      body += RtspHttpClient::base64(options);
    }
    ASSERT_TRUE(client.post(body.substr(0, 6)));
    ASSERT_TRUE(client.postMore(body.substr(6)));
    std::string got;
    ASSERT_TRUE(client.readGetUntil("CSeq: 2\r\n", &got)) << got;
    EXPECT_EQ(got.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << got;
    EXPECT_NE(got.find("RTSP/1.0 200 OK\r\nCSeq: 2\r\n"), std::string::npos) << got;
    client.closeGet();
    client.closePost();
    EXPECT_TRUE(eventually([this] { return camera_.rtspSessions() == 0; }));
  }
}

// A POST may come before its GET, and a later POST may take the place of
// one that closed; a second GET for a session is refused.
TEST_F(CameraRtspTest, PostsBeforeAndAfterTheirGetReachTheSameRtspConnection) {
  auto options = [this](int cseq) {
    return RtspHttpClient::base64("OPTIONS " + rtsp_.url(RtspCamera::kH264) + " RTSP/1.0\r\nCSeq: " +
                                  std::to_string(cseq) + "\r\n\r\n");
  };
  RtspHttpClient client(camera_.port(), "reposted", "/h264");
  ASSERT_TRUE(client.post(options(1)));
  std::string head, body;
  ASSERT_TRUE(client.get(&head)) << head;
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  ASSERT_TRUE(client.readGetUntil("CSeq: 1\r\n", &body)) << body;
  client.closePost();
  ASSERT_TRUE(client.post(options(2)));
  ASSERT_TRUE(client.readGetUntil("CSeq: 2\r\n", &body)) << body;
  EXPECT_EQ(body.rfind("RTSP/1.0 200 OK\r\nCSeq: 1\r\n", 0), 0u) << body;

  const std::string second = RtspHttpClient(camera_.port(), "reposted", "/h264").getToClose();
  EXPECT_EQ(second.rfind("HTTP/1.0 400 ", 0), 0u) << second;
  EXPECT_EQ(camera_.rtspSessions(), 1);
  client.closeGet();
  EXPECT_TRUE(eventually([this] { return camera_.rtspSessions() == 0; }));
}

TEST_F(CameraRtspTest, ViewerAccountIsChallengedBeforeTheRtspServerIsReached) {
  for (const char* auth : {"basic", "digest"}) {
    SCOPED_TRACE(auth);
    ASSERT_TRUE(setKnobs([auth](CameraKnobs& k) { k.auth = auth; }));
    ASSERT_TRUE(camera_.clearLog());
    const std::string got = RtspHttpClient(camera_.port(), "challenged", "/h264").getToClose();
    EXPECT_EQ(got.rfind("HTTP/1.1 401 ", 0), 0u) << got;
    EXPECT_NE(got.find("WWW-Authenticate: "), std::string::npos) << got;
    EXPECT_EQ(camera_.rtspSessions(), 0);

    // ffmpeg answers the challenge on both requests and decodes.
    const std::string credentials = std::string(CameraServer::kViewerUser) + ":" + CameraServer::kViewerPass + "@";
    EXPECT_EQ(decode(url(RtspCamera::kH264Low, credentials), 5).size(), 320u * 240u * 5u);
    std::string seen;
    for (const HomeNetRequest& r : camera_.requests())
      seen += r.method + (r.headerCount("Authorization") ? "+auth " : " ");
    EXPECT_EQ(seen, "GET GET GET+auth POST+auth ");
  }
}

TEST_F(CameraRtspTest, AGetIsAnswered503WhenTheRtspServerIsGone) {
  ASSERT_TRUE(rtsp_.kill());
  const std::string got = RtspHttpClient(camera_.port(), "gone", "/h264").getToClose();
  EXPECT_EQ(got.rfind("HTTP/1.0 503 ", 0), 0u) << got;
  EXPECT_TRUE(eventually([this] { return camera_.rtspSessions() == 0; }));
}

// A camera of the home network, its record naming the RTSP server's port,
// reached through its gateway's forward with the client's cookies.
TEST(CameraRtspHomeNetTest, ForwardCarriesTheCamerasRtspOverHttp) {
  RtspCamera rtsp;
  std::string error;
  ASSERT_TRUE(rtsp.start(&error)) << error;
  Json::Value scenario;
  Json::CharReaderBuilder builder;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  const std::string text = CameraServer::homenetScenario(12);
  ASSERT_TRUE(reader->parse(text.data(), text.data() + text.size(), &scenario, nullptr)) << text;
  for (Json::Value& d : scenario["devices"])
    if (d["lanDeviceId"].asUInt() == 12) d["videoStreamParams"]["rtspPort"] = rtsp.port();
  HomeNet net;
  ASSERT_TRUE(net.startWithText(Json::writeString(Json::StreamWriterBuilder(), scenario))) << net.output();

  RtspHttpClient client(net.gateway(1).lan, "forwarded", "/h264", "Cookie: GC_ID=1, LD_ID=12\r\n");
  std::string head, body;
  ASSERT_TRUE(client.get(&head)) << head;
  EXPECT_EQ(head.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << head;
  ASSERT_TRUE(client.post(RtspHttpClient::base64("DESCRIBE " + rtsp.url(RtspCamera::kH264Low) +
                                                 " RTSP/1.0\r\nCSeq: 3\r\nAccept: application/sdp\r\n\r\n")));
  ASSERT_TRUE(client.readGetUntil("m=video", &body)) << body;
  EXPECT_EQ(body.rfind("RTSP/1.0 200 OK\r\nCSeq: 3\r\n", 0), 0u) << body;
  EXPECT_NE(body.find("H264"), std::string::npos) << body;
  std::string routes;
  for (const HomeNetRequest& r : net.gatewayRequests(1)) routes += r.method + " " + r.route + "; ";
  EXPECT_EQ(routes, "GET device 12; POST device 12; ");
}

}  // namespace
}  // namespace testsupport
