// The live view as a person uses it on the phone's page: the picture in the
// phone's frame changes as the camera streams, a drag on it moves the
// camera (the simulated camera's log shows the command), turning the phone
// with the page's own control shows the camera alone over the whole
// screen, and the display-mode badge on it leads to the grid, which shows
// four cameras' pictures at once.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "camera-app/state/CameraAppStrings.h"
#include "camera_app_browser_fixture.h"

namespace platform::renderer {
namespace {

using Clock = std::chrono::steady_clock;

// How soon a streaming camera's picture must be seen to change.
constexpr double kPictureChangeSeconds = 2.0;

class LiveViewBrowserTest : public CameraAppBrowserTest {
 protected:
  // The largest picture seen changes from what it held when first seen;
  // the seconds that took. None when it never changed.
  std::optional<double> largestPictureChanges() {
    std::string before;
    if (!waitOnLoop([&] { return !(before = largestPictureContent()).empty(); })) return std::nullopt;
    const auto from = Clock::now();
    std::string after;
    if (!waitOnLoop([&] { return !(after = largestPictureContent()).empty() && after != before; })) return std::nullopt;
    return std::chrono::duration<double>(Clock::now() - from).count();
  }

  bool turnLeftOnPage() {
    return personClicksName("Turn left", "button") &&
           waitOnLoop([&] { return isLandscape(app_.window->orientation()); });
  }
};

TEST_F(LiveViewBrowserTest, ThePictureChangesAndADragPansTheCamera) {
  ASSERT_NO_FATAL_FAILURE(launch(scenario(1), 1));
  ASSERT_TRUE(waitForLiveView());
  ASSERT_TRUE(personSees("Hall camera")) << personFailure();
  ASSERT_TRUE(personSees("Settings")) << personFailure();

  // The portrait picture is the camera's small stream; watched on the
  // page, it changes soon.
  std::string first;
  ASSERT_TRUE(waitOnLoop([&] { return !(first = largestPictureContent()).empty(); })) << person_.lastFailure();
  EXPECT_EQ(first.rfind("320x240:", 0), 0u) << first;
  const auto live = onBrowser([&] { return person_.findPicture(); });
  ASSERT_TRUE(live) << personFailure();
  const auto changed = secondsUntilPictureChanges(*live);
  ASSERT_TRUE(changed) << "the picture did not change";
  EXPECT_LE(*changed, kPictureChangeSeconds);
  keepScreenshotAs("portrait");

  // A drag of 100 points to the left turns the camera right; nothing
  // else was sent before it.
  EXPECT_TRUE(camera(0).requestsFor("/ptz?move=right").empty());
  const double points = pageScale();
  const auto picture = onBrowser([&] { return person_.findPicture(); });
  ASSERT_TRUE(picture) << personFailure();
  ASSERT_TRUE(onBrowser([&] { return person_.drag(*picture, -100 * points, 0); })) << personFailure();
  ASSERT_TRUE(cameraAsked(0, "/ptz?move=right")) << "no pan command reached the camera";
  EXPECT_TRUE(camera(0).requestsFor("/ptz?move=left").empty());

  // And one downwards tilts it up.
  ASSERT_TRUE(onBrowser([&] { return person_.drag(*picture, 0, 80 * points); })) << personFailure();
  ASSERT_TRUE(cameraAsked(0, "/ptz?move=up")) << "no tilt command reached the camera";
  keepScreenshot();
}

TEST_F(LiveViewBrowserTest, TurningThePhoneShowsTheCameraOverTheWholeScreen) {
  ASSERT_NO_FATAL_FAILURE(launch(scenario(2), 2));
  ASSERT_TRUE(waitForLiveView());
  ASSERT_TRUE(waitOnLoop([&] { return !largestPictureContent().empty(); })) << "no picture in portrait";

  ASSERT_TRUE(turnLeftOnPage()) << personFailure();
  // The bars are gone; the one camera's picture fills the turned screen
  // and streams at full size.
  ASSERT_TRUE(pageCaughtUp());
  const auto bars = onBrowser([&] { return person_.textsInSight({"Settings", "Hall camera"}); });
  ASSERT_TRUE(bars) << person_.lastFailure();
  EXPECT_TRUE(bars->empty()) << "still shown: " << bars->front();

  std::string first;
  ASSERT_TRUE(waitOnLoop([&] { return (first = largestPictureContent()).rfind("640x480:", 0) == 0; }))
      << "no full-size picture: " << first;
  ASSERT_TRUE(largestPictureChanges()) << "the landscape picture did not change";

  // (The page blanks a streaming picture while its next one loads, so the
  // look waits for one drawn.)
  std::optional<std::vector<PersonClient::Found>> seen;
  ASSERT_TRUE(waitOnLoop([&] {
    seen = onBrowser([&] { return person_.picturesSeen(); });
    return seen && !seen->empty() && pictureContent(seen->front()).rfind("640x480:", 0) == 0;
  })) << person_.lastFailure();
  const auto box = pictureBox(seen->front());
  ASSERT_TRUE(box) << browser().lastFailure();
  const Json::Value& p = (*box)["picture"];
  const Json::Value& s = (*box)["screen"];
  EXPECT_GT(s[2].asDouble(), s[3].asDouble()) << "the screen is not turned";
  EXPECT_NEAR(p[2].asDouble(), s[2].asDouble(), 1.0);
  EXPECT_NEAR(p[3].asDouble(), s[3].asDouble(), 1.0);
  // Upright for the person holding the phone turned.
  const auto turn = pictureTurn(seen->front());
  ASSERT_TRUE(turn) << browser().lastFailure();
  EXPECT_NEAR(*turn, 0.0, 0.5) << "the picture is turned";
  // The other camera does not stream meanwhile.
  EXPECT_TRUE(camera(1).requestsFor("/video.mjpg").empty());
  keepScreenshot();
}

TEST_F(LiveViewBrowserTest, TheDisplayModeBadgeLeadsToTheGridOfFourCamerasPictures) {
  ASSERT_NO_FATAL_FAILURE(launch(scenario(4), 4));
  ASSERT_TRUE(waitForLiveView());
  ASSERT_TRUE(waitOnLoop([&] { return !largestPictureContent().empty(); })) << "no picture in portrait";

  // Turned, the one camera fills the screen; a click on its picture
  // brings up its badges, and the display-mode badge, seen and named by
  // what it switches to, leads to the grid.
  ASSERT_TRUE(turnLeftOnPage()) << personFailure();
  ASSERT_TRUE(waitOnLoop([&] { return largestPictureContent().rfind("640x480:", 0) == 0; })) << "no turned picture";
  const auto picture = onBrowser([&] { return person_.findPicture(); });
  ASSERT_TRUE(picture) << personFailure();
  ASSERT_TRUE(onBrowser([&] { return person_.click(*picture); })) << personFailure();
  const std::string allCameras = cameraText("All_cameras");
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] { return person_.findByName(allCameras, "button").has_value(); })) << personFailure();
  keepScreenshotAs("badges");
  ASSERT_TRUE(personClicksName(allCameras, "button")) << personFailure();
  // Four pictures a person sees, each loaded and a quarter of the turned
  // screen. (The cameras stream the same sequence, so two tiles may show
  // the same frame at a moment.)
  std::optional<std::vector<PersonClient::Found>> seen;
  ASSERT_TRUE(waitOnLoop([&] {
    if (!pageCaughtUp()) return false;
    seen = onBrowser([&] { return person_.picturesSeen(); });
    if (!seen || seen->size() < 4) return false;
    for (const auto& picture : *seen)
      if (pictureContent(picture).rfind("320x240:", 0) != 0) return false;
    return true;
  })) << "pictures seen: " << (seen ? seen->size() : 0) << ", " << person_.lastFailure();
  EXPECT_EQ(seen->size(), 4u);
  for (const auto& picture : *seen) {
    const auto box = pictureBox(picture);
    ASSERT_TRUE(box) << browser().lastFailure();
    const double share = (*box)["picture"][2].asDouble() / (*box)["screen"][2].asDouble();
    EXPECT_NEAR(share, 0.49, 0.02) << picture.what;
    const auto turn = pictureTurn(picture);
    ASSERT_TRUE(turn) << browser().lastFailure();
    EXPECT_NEAR(*turn, 0.0, 0.5) << picture.what << " is turned";
  }
  // Each of the four streams its small pictures.
  for (int i = 0; i < 4; i++) EXPECT_TRUE(cameraAsked(i, "/video.mjpg?size=low")) << "camera " << i;
  keepScreenshot();
}

}  // namespace
}  // namespace platform::renderer
