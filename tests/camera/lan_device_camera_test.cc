/*
 * Checks how a camera record is built from the service's JSON and what it answers afterwards:
 * defaults, stream, snapshot and command URLs, comparison with another record, mute state, failure
 * count and the retry timer. Most tests pass JSON text through json() and camera(), often starting
 * from fullRecord(), and then read the finished object. The plain tests need no event loop. Those
 * on LanDeviceCameraLoopTest use the loop fixture, because they change its settings or wait for
 * retry functions to run. Loop tests that wait on a retry share atomic counters with the functions
 * they arm.
 */
#include "camera/LanDeviceCamera.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <boost/lexical_cast.hpp>

#include <atomic>
#include <memory>
#include <string>
#include <typeinfo>

#include "core/config/JsonRead.h"
#include "support/loop_fixture.h"

namespace {

// A text that does not parse is reported with its content but does not stop the test, so the
// caller goes on with whatever value the parser left.
Json::Value json(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(jsonread::parse(text, &v)) << text;
  return v;
}

// Records of one gateway, so the base comparison sees the same gateway.
std::shared_ptr<LanDeviceCamera> camera(const Json::Value& record) {
  // Made on the first call and shared by all later ones, so two cameras built here can differ only
  // by their records or their state.
  static const auto gateway = std::make_shared<GatewayClient>();
  return std::make_shared<LanDeviceCamera>("camera", gateway, record);
}

// A record of a camera at 192.168.1.20:8080 with every stream and control
// field set.
Json::Value fullRecord() {
  // The ports, resolutions and native flag all differ from the defaults (554, 80, 640x480,
  // 320x240, true), so a field that was not read shows up as its default. The snapshotPath has no
  // leading slash on purpose: the URL checks rely on one being added.
  return json(R"({"lanDeviceId":3,"ipAddress":"192.168.1.20","port":8080,"videoEncoding":"MJPEG",
    "videoStreamParams":{"path":"/video.cgi","snapshotPath":"snapshot.cgi","pathLow":"/video_low.cgi",
      "pathRTSPOverHTTPGET":"/g","pathRTSPOverHTTPPOST":"/p","pathLowRTSPOverHTTPGET":"/lg",
      "pathLowRTSPOverHTTPPOST":"/lp","resolution":"1280x720","resolutionLow":"640x360",
      "snapshotPathLow":"/snap_low.cgi","rtspPort":8554,"rtspOverHttpPort":8080,"hasNativeRtspOverHttp":false,
      "controlParams":{"panLeft":"/l","panRight":"/r","panUp":"/u","panDown":"/d","panCenter":"/c",
                       "zoomIn":"/zi","zoomOut":"/zo"}}})");
}

// The exception a row expects from the constructor: kCast for a resolution text that is not made
// of numbers, kJson for a JSON value of the wrong type or outside the port's range.
enum class Fails { kNo, kCast, kJson };

// A videoStreamParams that is a text or an array counts as missing and gives the defaults, while a
// wrong type inside the object makes the constructor throw.
TEST(LanDeviceCameraTest, ReadsTheRecordWithItsDefaults) {
  struct Case {
    const char* name;
    const char* record;
    Fails fails;
    // From here on the members are read only for kNo rows; throwing rows fill them with
    // placeholders.
    LanDeviceCamera::Resolution resolution, resolutionLow;
    uint16_t rtspPort, rtspOverHttpPort;
    bool native;
    const char* streamPath;
  };
  // A resolution splits at the first x: "800x600" gives 800 by 600, "800" without an x is used for
  // both sides, and "800x600x2" throws because "600x2" is no number. Ports must fit 16 bits: 65535
  // and 0 are kept, while 65536 throws instead of wrapping to 0.
  const Case cases[] = {
      {"no videoStreamParams", R"({"lanDeviceId":1})", Fails::kNo, {640, 480}, {320, 240}, 554, 80, true, ""},
      {"empty videoStreamParams", R"({"videoStreamParams":{}})", Fails::kNo, {640, 480}, {320, 240}, 554, 80,
       true, ""},
      {"videoStreamParams a text", R"({"videoStreamParams":"path"})", Fails::kNo, {640, 480}, {320, 240}, 554, 80,
       true, ""},
      {"videoStreamParams an array", R"({"videoStreamParams":[{"path":"/v"}]})", Fails::kNo, {640, 480},
       {320, 240}, 554, 80, true, ""},
      {"paths and ports", R"({"videoStreamParams":{"path":"/v","rtspPort":65535,"rtspOverHttpPort":0,
        "hasNativeRtspOverHttp":false}})", Fails::kNo, {640, 480}, {320, 240}, 65535, 0, false, "/v"},
      {"800x600", R"({"videoStreamParams":{"resolution":"800x600","resolutionLow":"400x300"}})", Fails::kNo,
       {800, 600}, {400, 300}, 554, 80, true, ""},
      {"800 alone", R"({"videoStreamParams":{"resolution":"800"}})", Fails::kNo, {800, 800}, {320, 240}, 554, 80,
       true, ""},
      {"800*600", R"({"videoStreamParams":{"resolution":"800*600"}})", Fails::kCast, {}, {}, 0, 0, true, ""},
      {"x240", R"({"videoStreamParams":{"resolutionLow":"x240"}})", Fails::kCast, {}, {}, 0, 0, true, ""},
      {"800x600x2", R"({"videoStreamParams":{"resolution":"800x600x2"}})", Fails::kCast, {}, {}, 0, 0, true, ""},
      {"port 70000", R"({"videoStreamParams":{"rtspPort":70000}})", Fails::kJson, {}, {}, 0, 0, true, ""},
      {"port 65536", R"({"videoStreamParams":{"rtspOverHttpPort":65536}})", Fails::kJson, {}, {}, 0, 0, true, ""},
      {"port -1", R"({"videoStreamParams":{"rtspPort":-1}})", Fails::kJson, {}, {}, 0, 0, true, ""},
      {"port a text", R"({"videoStreamParams":{"rtspPort":"554"}})", Fails::kJson, {}, {}, 0, 0, true, ""},
      {"path an object", R"({"videoStreamParams":{"path":{}}})", Fails::kJson, {}, {}, 0, 0, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Json::Value record = json(c.record);
    // Inside this switch, continue moves on to the next row, while break leaves only the switch
    // and reaches the checks below.
    switch (c.fails) {
      case Fails::kCast:
        EXPECT_THROW(camera(record), boost::bad_lexical_cast);
        continue;
      case Fails::kJson:
        EXPECT_THROW(camera(record), Json::LogicError);
        continue;
      case Fails::kNo:
        break;
    }
    auto cam = camera(record);
    EXPECT_EQ(cam->resolution, c.resolution);
    EXPECT_EQ(cam->resolutionLow, c.resolutionLow);
    EXPECT_EQ(cam->rtspPort, c.rtspPort);
    EXPECT_EQ(cam->rtspOverHttpPort, c.rtspOverHttpPort);
    EXPECT_EQ(cam->hasNativeRtspOverHttp(), c.native);
    EXPECT_EQ(cam->getStreamPath(false), c.streamPath);
    // No row sets pathLow or videoEncoding, so these stay empty even where the normal path is
    // given: the low stream does not fall back to it.
    EXPECT_EQ(cam->getStreamPath(true), "");
    EXPECT_EQ(cam->getVideoEncoding(), "");
    EXPECT_FALSE(cam->isMuted());
    EXPECT_EQ(cam->getFailureCount(), 0);
  }
}

TEST(LanDeviceCameraTest, FullRecord) {
  auto cam = camera(fullRecord());
  EXPECT_EQ(cam->id, 3u);
  EXPECT_EQ(cam->getDeviceClass(), "camera");
  EXPECT_EQ(cam->getVideoEncoding(), "MJPEG");
  EXPECT_EQ(cam->streamUrl(false), "http://192.168.1.20:8080/video.cgi");
  EXPECT_EQ(cam->streamUrl(true), "http://192.168.1.20:8080/video_low.cgi");
  EXPECT_EQ(cam->snapshotUrl(false), "http://192.168.1.20:8080/snapshot.cgi");
  EXPECT_EQ(cam->snapshotUrl(true), "http://192.168.1.20:8080/snap_low.cgi");
  EXPECT_EQ(cam->getRtspOverHttpPath(false), "/g");
  EXPECT_EQ(cam->getRtspOverHttpPath(true), "/lg");
  EXPECT_EQ(cam->rtspOverHttpPostPath, "/p");
  EXPECT_EQ(cam->rtspOverHttpPostPathLow, "/lp");
  // The outer parentheses are needed: without them the macro would take the comma between the
  // braces as an argument separator.
  EXPECT_EQ(cam->resolution, (LanDeviceCamera::Resolution{1280, 720}));
  EXPECT_EQ(cam->resolutionLow, (LanDeviceCamera::Resolution{640, 360}));
  EXPECT_EQ(cam->rtspPort, 8554);
  EXPECT_EQ(cam->rtspOverHttpPort, 8080);
  EXPECT_FALSE(cam->hasNativeRtspOverHttp());
}

// A missing slash is added and an existing one is not doubled. An empty path adds nothing, so the
// URL ends at the port, and a query text passes through unchanged.
TEST(LanDeviceCameraTest, UrlsHaveOneSlashBetweenPortAndPath) {
  struct Case {
    const char* path;
    const char* url;
  };
  const Case cases[] = {
      {"snapshot.cgi", "http://10.0.0.7:81/snapshot.cgi"},
      {"/snapshot.cgi", "http://10.0.0.7:81/snapshot.cgi"},
      {"", "http://10.0.0.7:81"},
      {"img/snap?x=1", "http://10.0.0.7:81/img/snap?x=1"},
  };
  for (const Case& c : cases) {
    Json::Value record = json(R"({"ipAddress":"10.0.0.7","port":81})");
    record["videoStreamParams"]["snapshotPath"] = c.path;
    record["videoStreamParams"]["path"] = c.path;
    auto cam = camera(record);
    EXPECT_EQ(cam->snapshotUrl(false), c.url) << c.path;
    EXPECT_EQ(cam->streamUrl(false), c.url) << c.path;
  }
}

// Pan directions and the center answer to a short and a long word, zoom to one word each. The
// match is exact, so a different case or a trailing space selects nothing.
TEST(LanDeviceCameraTest, CommandWordsSelectControlPaths) {
  struct Case {
    const char* word;
    const char* url;  // "" for none
  };
  const Case cases[] = {
      {"left", "/l"},     {"panLeft", "/l"},     {"right", "/r"},   {"panRight", "/r"}, {"up", "/u"},
      {"panUp", "/u"},    {"down", "/d"},        {"panDown", "/d"}, {"center", "/c"},   {"panCenter", "/c"},
      {"zoomIn", "/zi"},  {"zoomOut", "/zo"},    {"Left", ""},      {"zoomin", ""},     {"", ""},
      {"left ", ""},
  };
  auto cam = camera(fullRecord());
  for (const Case& c : cases) {
    // A row without a path expects an entirely empty string, not the bare camera address.
    std::string expected = *c.url ? std::string("http://192.168.1.20:8080") + c.url : "";
    EXPECT_EQ(cam->commandUrl(c.word), expected) << "'" << c.word << "'";
  }

  // Control paths at the top level, or empty, give no command.
  Json::Value top = json(R"({"ipAddress":"192.168.1.20","port":8080,"controlParams":{"panLeft":"/l"},
                             "videoStreamParams":{"controlParams":{"panRight":""}}})");
  // An empty control path is treated unlike an empty stream path: panRight gives no URL at all,
  // where streamUrl would still give the address and port.
  auto misplaced = camera(top);
  for (const Case& c : cases) EXPECT_EQ(misplaced->commandUrl(c.word), "") << c.word;
}

// Each row changes a single field, so a field left out of the comparison fails its own row. The
// resolution rows alter one side by one pixel, 720 to 721 and 640 to 641, to show that height and
// width both count.
TEST(LanDeviceCameraTest, DiffersOnEveryComparedField) {
  // Each row changes one field of fullRecord(); "" changes nothing.
  struct Case {
    const char* section;  // "" top level, "v" videoStreamParams, "c" controlParams
    const char* key;
    Json::Value value;
    bool differs;
  };
  const Case cases[] = {
      {"", "", Json::Value(), false},
      {"v", "path", "/x", true},
      {"v", "snapshotPath", "/x", true},
      {"v", "pathLow", "/x", true},
      {"v", "pathRTSPOverHTTPGET", "/x", true},
      {"v", "pathRTSPOverHTTPPOST", "/x", true},
      {"v", "pathLowRTSPOverHTTPGET", "/x", true},
      {"v", "pathLowRTSPOverHTTPPOST", "/x", true},
      {"v", "resolution", "1280x721", true},
      {"v", "resolutionLow", "641x360", true},
      {"v", "snapshotPathLow", "/x", true},
      {"c", "panLeft", "/x", true},
      {"c", "panRight", "/x", true},
      {"c", "panUp", "/x", true},
      {"c", "panDown", "/x", true},
      {"c", "panCenter", "/x", true},
      {"c", "zoomIn", "/x", true},
      {"c", "zoomOut", "/x", true},
      {"", "videoEncoding", "MPEG4", true},
      {"v", "rtspPort", 554, true},
      {"v", "rtspOverHttpPort", 80, true},
      {"v", "hasNativeRtspOverHttp", true, true},
      {"", "name", "garage", true},  // a field of the base record
  };
  auto base = camera(fullRecord());
  for (const Case& c : cases) {
    Json::Value record = fullRecord();
    // Points into this row's own copy of the record, so a change never carries over to the next
    // row.
    Json::Value* target = &record;
    if (std::string(c.section) == "v") target = &record["videoStreamParams"];
    if (std::string(c.section) == "c") target = &record["videoStreamParams"]["controlParams"];
    // The first row has an empty key and skips this, which shows that two cameras built separately
    // from equal records do not differ.
    if (*c.key) (*target)[c.key] = c.value;
    auto other = camera(record);
    EXPECT_EQ(base->differsFrom(*other), c.differs) << c.key;
    // Compared the other way round as well, since the answer must not depend on which record is
    // asked.
    EXPECT_EQ(other->differsFrom(*base), c.differs) << c.key;
  }

  // The failure count is state, not part of the record.
  auto counted = camera(fullRecord());
  counted->incrementFailureCount();
  EXPECT_FALSE(base->differsFrom(*counted));
}

// Registering twice must leave the registry able to create the camera.
TEST(LanDeviceCameraTest, TheRegistryMakesItUnderCamera) {
  registerLanDeviceCamera();
  registerLanDeviceCamera();
  auto gc = std::make_shared<GatewayClient>();
  std::shared_ptr<LanDevice> device = LanDeviceRecordRegistry::instance().Create("camera", "camera", gc, fullRecord());
  auto* cam = dynamic_cast<LanDeviceCamera*>(device.get());
  ASSERT_NE(cam, nullptr);
  EXPECT_EQ(cam->gatewayClient, gc);
  EXPECT_EQ(cam->streamUrl(false), "http://192.168.1.20:8080/video.cgi");
  // A failing constructor's exception passes through the registry.
  EXPECT_THROW(LanDeviceRecordRegistry::instance().Create(
                   "camera", "camera", gc, json(R"({"videoStreamParams":{"rtspPort":70000}})")),
               Json::LogicError);
}

TEST(LanDeviceCameraTest, FailureCount) {
  auto cam = camera(fullRecord());
  cam->incrementFailureCount();
  cam->incrementFailureCount();
  EXPECT_EQ(cam->getFailureCount(), 2);
  cam->resetFailureCount();
  EXPECT_EQ(cam->getFailureCount(), 0);
}

using LanDeviceCameraLoopTest = LoopTest;

// The setting is read once, in the constructor: changing it later affects only cameras built
// afterwards, and a muted camera stays muted.
TEST_F(LanDeviceCameraLoopTest, MuteFollowsTheSettingAtConstruction) {
  EXPECT_FALSE(camera(fullRecord())->isMuted());
  env_->setSetting("mute", "true");
  auto muted = camera(fullRecord());
  EXPECT_TRUE(muted->isMuted());
  env_->setSetting("mute", "false");
  EXPECT_TRUE(muted->isMuted());
  EXPECT_FALSE(camera(fullRecord())->isMuted());
  // Mute is left out of the comparison, so a muted and an unmuted camera with the same record
  // count as equal.
  EXPECT_FALSE(muted->differsFrom(*camera(fullRecord())));
}

// The first delay is the shorter one: were it still armed, its function
// would run before the later one.
TEST_F(LanDeviceCameraLoopTest, ASecondStartRunsOnlyTheLaterFunction) {
  auto cam = camera(fullRecord());
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  cam->startRetryTimer([&] { ++first; }, 0.05f);
  cam->startRetryTimer([&] { ++second; }, 0.1f);
  ASSERT_TRUE(eventually([&] { return second.load() == 1; }));
  EXPECT_EQ(first.load(), 0);
}

// The second stop finds nothing armed and must be harmless.
TEST_F(LanDeviceCameraLoopTest, StopDropsThePendingFunction) {
  auto cam = camera(fullRecord());
  std::atomic<int> ran{0};
  std::atomic<bool> later{false};
  cam->startRetryTimer([&] { ++ran; }, 0.05f);
  cam->stopRetryTimer();
  cam->stopRetryTimer();
  // A separate timer, because arming the camera's own again would replace the pending function and
  // hide a stop that did not work. Its delay is four times the dropped one's, so a function still
  // armed would have run before the check.
  auto sentinel = makeTimer();
  sentinel->start([&] { later = true; }, 0.2f, false);
  ASSERT_TRUE(eventually([&] { return later.load(); }));
  EXPECT_EQ(ran.load(), 0);
}

// The camera client retries from the retry's own function.
TEST_F(LanDeviceCameraLoopTest, TheFunctionMayStartTheNextRetry) {
  auto cam = camera(fullRecord());
  LanDeviceCamera* raw = cam.get();
  std::atomic<int> runs{0};
  std::function<void()> retry = [&] {
    // Runs one and two arm the next retry and the third does not, so the count ends at exactly
    // three. The function refers to itself and to the counter by reference, so both must outlive
    // the last run.
    if (++runs < 3) raw->startRetryTimer(retry, 0.01f);
  };
  cam->startRetryTimer(retry, 0.01f);
  ASSERT_TRUE(eventually([&] { return runs.load() == 3; }));
  // The counter reaches 3 at the start of the third run, so the wait above can end while that
  // function is still executing. Passing once through the loop lets it finish before the camera is
  // released.
  onLoop([] { return 0; });  // the third run has returned
  cam.reset();
}

}  // namespace
