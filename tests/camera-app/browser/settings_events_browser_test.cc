// The camera's settings and its events as a person uses them on the phone's
// page: flipping the motion alarm reaches the service as a settings PUT
// once the save delay has passed, not before; the events list opens a
// picture event, whose picture the service sent is drawn, and a clip event,
// whose clip plays in the page's video.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <sstream>
#include <string>
#include <vector>

#include "camera-app/screens/EventListView.h"
#include "camera-app/screens/ImageView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraObject.h"
#include "camera_app_browser_fixture.h"

namespace platform::renderer {
namespace {

using Clock = std::chrono::steady_clock;

// The first camera's alarm settings on the service (motion alarm off), and
// two events of it, oldest first: a picture and a complete 2-second clip.
void withSettingsAndEvents(Json::Value* s) {
  Json::Value params(Json::arrayValue);
  auto param = [&params](const char* name, const char* value) {
    Json::Value p;
    p["name"] = name;
    p["value"] = value;
    params.append(p);
  };
  param("motion_detection", "OFF");
  param("audio_detection", "OFF");
  param("alarm_limit", "20");
  param("record_video", "ON");
  param("iphone_notification", "OFF");
  (*s)["cameraSettings"]["12"]["name"] = cameraapp::kCameraNames[0];
  (*s)["cameraSettings"]["12"]["lanDeviceParams"] = params;

  Json::Value picture;
  // The service draws each event's picture in one colour of its id's:
  // 704's is bright enough for a person to tell from the black round it.
  picture["eventId"] = 704;
  picture["lanDeviceId"] = cameraapp::kFirstId;
  picture["cameraName"] = cameraapp::kCameraNames[0];
  picture["eventTrigger"] = "Alarm_motion";
  picture["dateEvent"] = "2024-03-05 10:20:30";
  picture["dateStartRequested"] = Json::Value();
  picture["imageFileSize"] = 900;
  Json::Value clip;
  clip["eventId"] = 702;
  clip["lanDeviceId"] = cameraapp::kFirstId;
  clip["cameraName"] = cameraapp::kCameraNames[0];
  clip["eventTrigger"] = "Alarm_motion";
  clip["dateEvent"] = "2024-03-06 11:00:00";
  clip["dateStartRequested"] = "2024-03-06 11:00:00";
  clip["dateStarted"] = "2024-03-06 11:00:00";
  clip["dateStopped"] = "2024-03-06 11:00:02";
  clip["duration"] = 2;
  clip["videoFileSize"] = 100000;
  (*s)["events"].append(picture);
  (*s)["events"].append(clip);
}

// How the list and the viewer write the two events' times.
constexpr const char* kPictureTime = "24.03.05 10:20:30";
constexpr const char* kClipTime = "24.03.06 11:00:00";

class SettingsEventsBrowserTest : public CameraAppBrowserTest {
 protected:
  void SetUp() override {
    CameraAppBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(launch(scenario(1, withSettingsAndEvents), 1));
    ASSERT_TRUE(waitForLiveView());
  }

  // The settings PUTs for the first camera the service has had.
  std::vector<testsupport::ServiceRequest> settingsPuts() {
    std::vector<testsupport::ServiceRequest> puts;
    for (const auto& r : net_.service().requestsTo("/kv/ld/12/settings"))
      if (r.method == "PUT") puts.push_back(r);
    return puts;
  }
  // The value a settings body gives the named parameter; empty without it.
  static std::string paramIn(const std::string& body, const std::string& name) {
    Json::Value root;
    Json::CharReaderBuilder reader;
    std::string errors;
    std::istringstream in(body);
    if (!Json::parseFromStream(reader, in, &root, &errors)) return "";
    for (const Json::Value& p : root["lanDeviceParams"])
      if (p["name"].asString() == name) return p["value"].asString();
    return "";
  }
  // Whether the page shows the switch named by the label beside it as on
  // ("true"), off ("false"); empty without such a switch.
  std::string switchState(const std::string& name) {
    const auto value = onBrowser([&] {
      return browser().evaluate(
          "(() => { for (const e of document.querySelectorAll('[data-screen] [role=switch]')) {"
          " const id = e.getAttribute('aria-labelledby'); const l = id && document.getElementById(id);"
          " if (l && l.textContent.trim() === " + Json::valueToQuotedString(name.c_str()) +
          ") return e.getAttribute('aria-checked'); } return ''; })()");
    });
    return value && value->isString() ? value->asString() : "";
  }
  // The service's log holds a GET of `path` with that event id.
  bool serviceSent(const std::string& path, const std::string& eventId) {
    return waitOnLoop([&] {
      for (const auto& r : net_.service().requestsTo(path))
        if (r.method == "GET" && r.queryParam("eventId") == eventId) return true;
      return false;
    });
  }
};

TEST_F(SettingsEventsBrowserTest, FlippingTheMotionAlarmSavesItAfterTheDelay) {
  ASSERT_TRUE(personClicksText("Settings")) << personFailure();
  ASSERT_TRUE(personSees("Account")) << personFailure();
  ASSERT_TRUE(personClicksText(cameraapp::kCameraNames[0])) << personFailure();

  const std::string motion = cameraText("Alarm_motion");
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] { return person_.findByName(motion, "switch").has_value(); })) << personFailure();
  EXPECT_EQ(switchState(motion), "false");
  keepScreenshotAs("before");

  const auto clicked = Clock::now();
  ASSERT_TRUE(personClicksName(motion, "switch")) << personFailure();
  ASSERT_TRUE(pageCaughtUp());
  EXPECT_EQ(switchState(motion), "true");

  std::vector<testsupport::ServiceRequest> puts;
  ASSERT_TRUE(waitOnLoop([&] { return !(puts = settingsPuts()).empty(); })) << "no settings saved";
  const double after = std::chrono::duration<double>(Clock::now() - clicked).count();
  EXPECT_GE(after, CameraObject::kSaveDelaySeconds) << "saved before the delay";
  EXPECT_EQ(paramIn(puts.front().body, "motion_detection"), "ON") << puts.front().body;
  EXPECT_EQ(paramIn(puts.front().body, "alarm_limit"), "20") << puts.front().body;
  EXPECT_EQ(puts.size(), 1u);
  keepScreenshot();
}

TEST_F(SettingsEventsBrowserTest, AnEventsPictureShowsAndItsClipPlays) {
  ASSERT_TRUE(personClicksName(cameraText("Events"), "button")) << personFailure();
  ASSERT_TRUE(personSees(cameraText("Recordings"))) << personFailure();
  ASSERT_TRUE(personSees(kClipTime)) << personFailure();
  keepScreenshotAs("list");

  // The picture event: the service's picture (64 by 48) drawn.
  ASSERT_TRUE(waitOnLoop([&] { return shown<EventListView>() != nullptr; }));
  ASSERT_TRUE(personClicksText(kPictureTime)) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return shown<::ImageView>() != nullptr; })) << "no event viewer";
  ASSERT_TRUE(serviceSent("/event/image", "704"));
  std::string content;
  ASSERT_TRUE(waitOnLoop([&] { return (content = largestPictureContent()).rfind("64x48:", 0) == 0; }))
      << "the event's picture is not shown: " << content << " " << person_.lastFailure();
  ASSERT_TRUE(personSees(kPictureTime)) << personFailure();
  keepScreenshotAs("picture");

  // Back to the list, then the clip, played.
  ASSERT_TRUE(personClicksText(cameraText("List"))) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return shown<EventListView>() != nullptr; })) << "not back on the list";
  ASSERT_TRUE(personClicksText(kClipTime)) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return shown<::ImageView>() != nullptr; })) << "no event viewer";
  ASSERT_TRUE(personClicksName(cameraText("Play"), "button")) << personFailure();
  ASSERT_TRUE(serviceSent("/event/video", "702"));

  // The page's video, on the screen, has played half a second of it.
  const std::string played =
      "(v => { if (!v) return false; const r = v.getBoundingClientRect();"
      " return v.checkVisibility() && r.width > 100 && r.height > 50 &&"
      " v.played.length > 0 && v.played.end(v.played.length - 1) >= 0.5; })"
      "(document.querySelector('[data-screen] video.media'))";
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil(played, std::chrono::milliseconds(int(kPatienceSeconds * 1000)));
  })) << "the clip did not play: " << browser().lastFailure();
  keepScreenshot();
}

}  // namespace
}  // namespace platform::renderer
