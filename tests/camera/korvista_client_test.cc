// The camera client on the simulated home network: commands, miniatures
// from the service, live video and still pictures, single snapshots, the
// connection check and the video failure machine over scaled timers.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "camera/KorvistaClient.h"
#include "camera/korvista_fixture.h"
#include "config/GatewayClient.h"
#include "support/service_server.h"

using testsupport::HomeNetRequest;
using testsupport::ServiceFault;
using testsupport::ServiceRequest;

namespace {

const char kStream[] = "/video.mjpg";
const char kStreamLow[] = "/video.mjpg?size=low";
const char kMiniatureTarget[] = "/app/camera/snapshot?lanDeviceId=7&resolution=320x240";

bool isJpegStart(const std::string& bytes) {
  return bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF &&
         static_cast<unsigned char>(bytes[1]) == 0xD8;
}

// Every word of the control table reaches its path, logged in after the
// camera's challenge; words without a path send nothing.
TEST_F(KorvistaClientTest, CommandWordsReachTheirControlPaths) {
  start();
  struct Case {
    const char* word;
    const char* target;  // "" when nothing may be sent
  };
  const Case cases[] = {
      {"left", "/ptz?move=left"},   {"panLeft", "/ptz?move=left"},   {"right", "/ptz?move=right"},
      {"panRight", "/ptz?move=right"}, {"down", "/ptz?move=down"},   {"panDown", "/ptz?move=down"},
      {"center", "/ptz?move=home"}, {"panCenter", "/ptz?move=home"}, {"zoomIn", "/zoom?step=1"},
      {"zoomOut", "/zoom?step=-1"}, {"Left", ""},                    {"tilt", ""},
      {"", ""},                     {"up", ""},                      {"panUp", ""},
  };
  size_t sent = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("word \"") + c.word + "\"");
    ASSERT_TRUE(camera_.clearLog());
    const std::string tag = std::string("tag-") + c.word;
    const bool expected = *c.target != '\0';
    EXPECT_EQ(client_->sendCommand(kCamera, c.word, tag), expected);
    if (!expected) {
      EXPECT_TRUE(camera_.requests().empty());
      continue;
    }
    ++sent;
    ASSERT_TRUE(eventually([&] { return signals_->commands().size() == sent; }));
    EXPECT_EQ(signals_->commands().back(), std::make_pair(tag, true));
    const std::vector<HomeNetRequest> log = camera_.requests();
    ASSERT_FALSE(log.empty());
    for (const HomeNetRequest& r : log) EXPECT_EQ(r.target, c.target);
    EXPECT_EQ(log.back().status, 200);
    EXPECT_EQ(log.back().headerCount("Authorization"), 1);
    EXPECT_EQ(log.back().cookie("LD_ID"), "7");
    for (const HomeNetRequest& r : log) {
      if (r.header("Authorization").empty()) {
        EXPECT_EQ(r.status, 401);
      }
    }
  }
  // "center" with an empty tag.
  EXPECT_TRUE(client_->sendCommand(kCamera, "center", ""));
  ASSERT_TRUE(eventually([&] { return signals_->commands().size() == sent + 1; }));
  EXPECT_EQ(signals_->commands().back(), std::make_pair(std::string(), true));
}

// A wrong viewer password: the command's 401 is a failed command, and the
// connection check's 401 leaves the camera not ready.
TEST_F(KorvistaClientTest, RefusedLoginFailsCommandsAndTheCheck) {
  CameraNet net;
  net.clientPassword = "wrong";
  start(net);
  EXPECT_TRUE(client_->sendCommand(kCamera, "zoomIn", "z"));
  ASSERT_TRUE(eventually([&] { return !signals_->commands().empty(); }));
  EXPECT_EQ(signals_->commands().front(), std::make_pair(std::string("z"), false));

  const size_t before = signals_->statuses().size();
  EXPECT_FALSE(client_->startVideo(kCamera, false, "NoSuchDecoder"));
  ASSERT_TRUE(eventually([&] { return signals_->statuses().size() > before; }));
  const ClientSignals::Status reported = signals_->statuses()[before];
  EXPECT_EQ(reported.id, kCamera);
  EXPECT_FALSE(reported.ok);
  const std::vector<HomeNetRequest> checks = requestsFor("/check");
  ASSERT_FALSE(checks.empty());
  EXPECT_EQ(checks.back().status, 401);
}

// The miniature comes from the service with the session cookie, whether or
// not the gateway is on line; only a 2xx JPEG is raised.
TEST_F(KorvistaClientTest, MiniatureComesFromTheService) {
  start();
  struct Case {
    const char* name;
    bool offline;
    int status;
    const char* body;  // nullptr: the service's picture
    const char* contentType;
    bool raised;
  };
  const Case cases[] = {
      {"online", false, 0, nullptr, "", true},
      {"gateway offline", true, 0, nullptr, "", true},
      {"error page", false, 500, "<html><body>Internal error</body></html>", "text/html", false},
      {"not a picture", false, 200, "no picture here", "text/plain", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(net_.setGatewayOffline(kGateway, c.offline));
    ASSERT_TRUE(net_.service().clearLog());
    ASSERT_TRUE(net_.service().clearFaults());
    if (c.body) {
      ServiceFault fault;
      fault.path = "/camera/snapshot";
      fault.status = c.status;
      fault.replaceBody = true;
      fault.body = c.body;
      fault.contentType = c.contentType;
      ASSERT_TRUE(net_.service().addFault(fault));
    }
    const size_t before = signals_->miniatures().size();
    EXPECT_TRUE(client_->getMiniature(kCamera));
    ASSERT_TRUE(net_.service().waitForRequests("/camera/snapshot", 1));
    const ServiceRequest r = net_.service().requestsTo("/camera/snapshot").front();
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.target, kMiniatureTarget);
    EXPECT_EQ(r.cookie("JSESSIONID"), kSession);
    if (!c.raised) {
      // A good miniature afterwards is the only one raised.
      ASSERT_TRUE(net_.service().clearFaults());
      EXPECT_TRUE(client_->getMiniature(kCamera));
    }
    ASSERT_TRUE(eventually([&] { return signals_->miniatures().size() > before; }));
    drainLoop();
    const std::vector<ClientSignals::Frame> got = signals_->miniatures();
    ASSERT_EQ(got.size(), before + 1);
    EXPECT_EQ(got.back().id, kCamera);
    EXPECT_TRUE(isJpegStart(got.back().picture));
    EXPECT_NE(got.back().picture.find("lanDeviceId=7"), std::string::npos);
  }
  ASSERT_TRUE(net_.setGatewayOffline(kGateway, false));
}

// Live video from the path the resolution selects; pictures arrive as the
// camera sent them.
TEST_F(KorvistaClientTest, VideoUsesThePathOfTheResolution) {
  start();
  struct Case {
    bool low;
    const char* target;
  };
  for (const Case& c : {Case{true, kStreamLow}, Case{false, kStream}}) {
    SCOPED_TRACE(c.target);
    ASSERT_TRUE(camera_.clearLog());
    const size_t before = signals_->frames().size();
    ASSERT_TRUE(client_->startVideo(kCamera, c.low, ""));
    ASSERT_TRUE(eventually([&] { return signals_->frames().size() >= before + 3; }));
    client_->stopVideo(kCamera);
    const std::vector<ClientSignals::Frame> frames = signals_->frames();
    for (size_t i = before; i < before + 3; ++i) {
      EXPECT_EQ(frames[i].id, kCamera);
      EXPECT_EQ(frames[i].type, kImageJPEG);
      EXPECT_TRUE(isJpegStart(frames[i].picture));
    }
    const std::vector<HomeNetRequest> log = camera_.requests();
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().target, c.target);
    EXPECT_EQ(log.back().headerCount("Authorization"), 1);
  }
}

// The connection check's answer decides readiness: a redirect still shows
// the camera answering, an error page does not.
struct CheckCase {
  const char* name;
  const char* checkPath;
  int status;  // the camera's answer on the stream path
  bool ready;
};

class KorvistaCheckTest : public KorvistaClientTest, public testing::WithParamInterface<CheckCase> {};

TEST_P(KorvistaCheckTest, AnswerDecidesReadiness) {
  CameraNet net;
  net.connCheckUrl = GetParam().checkPath;
  net.knobs["streamStatus"] = GetParam().status;
  start(net);
  const size_t before = signals_->statuses().size();
  EXPECT_FALSE(client_->startVideo(kCamera, false, "NoSuchDecoder"));  // runs the check at once
  ASSERT_TRUE(eventually([&] { return !requestsFor(GetParam().checkPath).empty(); }));
  // The tunnel's event has been reported (start waited for it); what
  // follows is the check's report.
  ASSERT_TRUE(eventually([&] { return !statusesOf(kCamera, before).empty(); }));
  EXPECT_EQ(statusesOf(kCamera, before).front(), GetParam().ready);
  if (GetParam().ready) {
    EXPECT_TRUE(net_.service().requestsTo("/kv/ld/connectivityerror").empty());
  } else {
    EXPECT_TRUE(net_.service().waitForRequests("/kv/ld/connectivityerror/7/EOF", 1));
  }
}

INSTANTIATE_TEST_SUITE_P(Answers, KorvistaCheckTest,
                         testing::Values(CheckCase{"ok", "/check", 0, true},
                                         CheckCase{"redirect", "/video.mjpg", 302, true},
                                         CheckCase{"unavailable", "/video.mjpg", 503, false}),
                         [](const testing::TestParamInfo<CheckCase>& info) { return info.param.name; });

// A decoder name nothing is registered under, given or from the camera's
// encoding, is a failed start followed by a connection check.
struct UnknownDecoderCase {
  const char* encoding;
  const char* name;
};

class KorvistaUnknownDecoderTest : public KorvistaClientTest,
                                   public testing::WithParamInterface<UnknownDecoderCase> {};

TEST_P(KorvistaUnknownDecoderTest, IsAFailedStartWithACheck) {
  CameraNet net;
  net.videoEncoding = GetParam().encoding;
  start(net);
  bool started = true;
  EXPECT_NO_THROW(started = client_->startVideo(kCamera, false, GetParam().name));
  EXPECT_FALSE(started);
  ASSERT_TRUE(eventually([&] {
    const std::vector<HomeNetRequest> checks = requestsFor("/check");
    return !checks.empty() && checks.back().status == 200;
  }));
  EXPECT_TRUE(requestsFor(kStream).empty());
}

INSTANTIATE_TEST_SUITE_P(Names, KorvistaUnknownDecoderTest,
                         testing::Values(UnknownDecoderCase{"MJPEG", "NoSuchDecoder"}, UnknownDecoderCase{"H265", ""}));

}  // namespace
