// The live view screen against the simulated home network through the real
// bridge: five cameras, their miniatures counted in the service's log,
// pictures and failures on the picture, gestures reaching the camera's
// control path, recording reaching the service, and suspension leaving no
// timer behind.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "live_fixture.h"
#include "platform/ui/Touch.h"
#include "platform/ui/TouchInput.h"

namespace testsupport {
namespace {

using Calls = std::vector<std::string>;

class LiveHomeNetTest : public LiveScreenTest {
 protected:
  bool ready(int index) {
    return waitFor([&] { return nav_->cameras[index]->ready(); }, "camera " + std::to_string(index) + " ready");
  }
  bool controlled(int index, const std::string& target, size_t count = 1) {
    return waitFor([&] { return server(index).requestsFor(target).size() >= count; }, target);
  }
  size_t ptzRequests(int index) {
    size_t n = 0;
    for (const auto& r : server(index).requests()) n += r.target.rfind("/ptz", 0) == 0;
    return n;
  }
};

TEST_F(LiveHomeNetTest, PortraitWithFiveCamerasShowsStripToolbarAndThePicture) {
  makeCameras(5);
  ASSERT_NO_FATAL_FAILURE(startNetwork());
  showScreen();
  auto root = screen_->view();
  auto strip = screen_->cameraSelectionView();
  EXPECT_EQ(strip->superview(), root);
  EXPECT_EQ(screen_->cameraControlBarView()->superview(), root);
  EXPECT_EQ(screen_->portraitView()->superview(), root);
  ASSERT_EQ(strip->tiles().size(), 5u);
  EXPECT_EQ(strip->contentSize().width, 5 * 130 + 190);

  // Every tile but the shown camera's asks its miniature at once...
  for (uint32_t id = 13; id <= 16; id++) {
    ASSERT_TRUE(waitFor([&] { return serviceMiniatures(id) == 1; }, "miniature " + std::to_string(id)));
  }
  // (The simulated service's miniature is a JPEG without a picture, so no
  // tile can show it; the unit tests show a picture reaching its tile.)
  ASSERT_TRUE(waitFor([&] { return nav_->miniatures[16] == 1; }, "a miniature back on main"));
  EXPECT_EQ(serviceMiniatures(12), 0);
  // ...and once a minute.
  ui_.advance(60.0);
  for (uint32_t id = 13; id <= 16; id++) {
    ASSERT_TRUE(waitFor([&] { return serviceMiniatures(id) == 2; }, "second miniature " + std::to_string(id)));
  }
  EXPECT_EQ(serviceMiniatures(12), 0);

  // The ready signal requests the stream; a picture shows with status 2.
  ASSERT_TRUE(ready(0));
  ASSERT_TRUE(controlled(0, "/video.mjpg?size=low"));
  auto portrait = screen_->portraitView();
  ASSERT_TRUE(waitFor(
      [&] { return portrait->imageView()->image().has_value() && nav_->cameras[0]->connectionStatus() == 2; },
      "a picture with status 2"));
  EXPECT_EQ(portrait->imageView()->image()->width(), 320u);
  EXPECT_FALSE(portrait->noConnectionView()->superview());
  EXPECT_FALSE(portrait->noCamerasView()->superview());

  // A decoder error shows the failure picture over the picture.
  CameraKnobs failing;
  failing.streamStatus = 503;
  ASSERT_TRUE(server(0).setKnobs(failing));
  // Back from a short interruption the stream is asked again, and fails.
  screen_->applicationInactive();
  screen_->applicationActive();
  ASSERT_TRUE(waitFor([&] { return nav_->cameras[0]->connectionStatus() == -1; }, "the failure"));
  EXPECT_EQ(portrait->noConnectionView()->superview().get(), portrait.get());
  EXPECT_EQ(portrait->noConnectionFinalView()->superview(), portrait->noConnectionView());
}

TEST_F(LiveHomeNetTest, ATileTapMovesTheStreamToItsCamera) {
  makeCameras(3);
  ASSERT_NO_FATAL_FAILURE(startNetwork());
  showScreen();
  ASSERT_TRUE(ready(0));
  ASSERT_TRUE(ready(1));
  ASSERT_TRUE(controlled(0, "/video.mjpg?size=low"));
  nav_->recorder.take();
  ASSERT_TRUE(ui_.tap(screen_->cameraSelectionView()->tileFor(13)));
  EXPECT_EQ(nav_->recorder.take(), (Calls{"stop 12", "request 13"}));
  EXPECT_EQ(defaults_->getInt("currentcamera"), 13);
  ASSERT_TRUE(controlled(1, "/video.mjpg?size=low"));
  ASSERT_TRUE(waitFor([&] { return screen_->portraitView()->imageView()->image().has_value() && nav_->pictures[13] > 0; },
                      "the new camera's picture"));
}

TEST_F(LiveHomeNetTest, GesturesReachTheCamerasControlPath) {
  makeCameras(3);
  ASSERT_NO_FATAL_FAILURE(startNetwork());
  showScreen();
  ASSERT_TRUE(ready(0));
  ASSERT_TRUE(waitFor([&] { return nav_->cameras[0]->connectionStatus() == 2; }, "pictures"));
  auto picture = screen_->portraitView()->imageView();

  // 50 points send nothing; the 60-point drag after it is the only command.
  ASSERT_TRUE(ui_.drag(picture, {-50, 0}));
  ui_.advance(0.5);
  ASSERT_TRUE(ui_.drag(picture, {-60, 0}));
  ASSERT_TRUE(controlled(0, "/ptz?move=right"));
  EXPECT_EQ(ptzRequests(0), 1u);

  ui_.advance(0.5);
  ASSERT_TRUE(ui_.drag(picture, {0, 60}));
  ASSERT_TRUE(controlled(0, "/ptz?move=up"));

  // Held 3 s: the centre command.
  const platform::Point at = picture->convertPointTo(picture->bounds().center(), nullptr);
  ui_.input().feed(platform::RawTouch{0, at, platform::TouchPhase::Began, loop_->clock().now()});
  ui_.advance(3.2);
  ui_.input().feed(platform::RawTouch{0, at, platform::TouchPhase::Ended, loop_->clock().now()});
  ASSERT_TRUE(controlled(0, "/ptz?move=home"));
  EXPECT_EQ(ptzRequests(0), 3u);
}

TEST_F(LiveHomeNetTest, RecordReachesTheServiceAndSwitchesTheToolbar) {
  makeCameras(2);
  ASSERT_NO_FATAL_FAILURE(startNetwork());
  showScreen();
  ASSERT_TRUE(ready(0));
  auto bar = screen_->cameraControlBarView();
  ASSERT_TRUE(waitFor([&] { return bar->recordButtonItem()->isEnabled(); }, "record enabled"));
  ASSERT_TRUE(ui_.tapBarItem(bar->recordButtonItem()));
  ASSERT_TRUE(waitFor(
      [&] {
        for (const auto& r : net_.service().requestsTo("/kv/ld/12/recording"))
          if (r.query == "isRecording=true") return true;
        return false;
      },
      "the recording request"));
  EXPECT_TRUE(bar->stopButtonItem()->isEnabled());
  EXPECT_FALSE(bar->playButtonItem()->isEnabled());
  EXPECT_TRUE(screen_->portraitView()->recordingIndicatorView()->animationForKey("animateOpacity"));
  EXPECT_TRUE(screen_->cameraSelectionView()->tileFor(12)->recordingIndicatorView()->animationForKey("animateOpacity"));
}

TEST_F(LiveHomeNetTest, LandscapeStreamsFullSizeAndTheGridItsPage) {
  makeCameras(5);
  ASSERT_NO_FATAL_FAILURE(startNetwork());
  showScreen();
  for (int i = 0; i < 5; i++) ASSERT_TRUE(ready(i));
  ASSERT_TRUE(controlled(0, "/video.mjpg?size=low"));

  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::LandscapeLeft));
  EXPECT_TRUE(bridge_->landscapeOrientation());
  ASSERT_TRUE(controlled(0, "/video.mjpg"));
  auto single = screen_->singleLandscapeView();
  ASSERT_TRUE(waitFor([&] { return single->imageView()->image() && single->imageView()->image()->width() == 640; },
                      "a full-size picture"));

  // The grid: the first page's four cameras stream, low.
  screen_->changeLandscapeMode(true, nav_->cameras[0]);
  EXPECT_FALSE(bridge_->landscapeOrientation());
  for (int i = 0; i < 4; i++) ASSERT_TRUE(controlled(i, "/video.mjpg?size=low", i == 0 ? 2 : 1));
  auto grid = screen_->multipleLandscapeView();
  ASSERT_TRUE(waitFor([&] { return grid->cameraImageViews().at(15)->imageView()->image().has_value(); },
                      "a picture on the fourth tile"));
  EXPECT_TRUE(server(4).requestsFor("/video.mjpg?size=low").empty());

  // Page 2: camera 16 streams.
  grid->camerasView()->setContentOffset({480, 0});
  ASSERT_TRUE(controlled(4, "/video.mjpg?size=low"));
  ASSERT_TRUE(waitFor([&] { return grid->cameraImageViews().at(16)->imageView()->image().has_value(); },
                      "a picture on page 2"));

  ASSERT_TRUE(ui_.rotate(platform::InterfaceOrientation::Portrait));
  EXPECT_FALSE(bridge_->landscapeOrientation());
  ASSERT_TRUE(controlled(0, "/video.mjpg?size=low", 3));
}

// What the delegate does when the application resigns active: the screen
// goes and the bridge is disconnected and dropped.
class SuspendingDelegate : public platform::ApplicationDelegate {
 public:
  explicit SuspendingDelegate(std::function<void()> suspend) : suspend_(std::move(suspend)) {}
  void willResignActive() override { suspend_(); }

 private:
  std::function<void()> suspend_;
};

TEST_F(LiveHomeNetTest, SuspensionLeavesNoTimerBehind) {
  makeCameras(3);
  ASSERT_NO_FATAL_FAILURE(startNetwork());
  app_ = platform::Application::create(std::make_shared<SuspendingDelegate>([this] {
    if (screen_) screen_->unload();
    if (bridge_) bridge_->disconnect();
    bridge_.reset();
    nav_->recorder.inner.reset();
    nav_->suspended = true;
  }));
  app_->launch();
  showScreen();
  for (uint32_t id = 13; id <= 14; id++) {
    ASSERT_TRUE(waitFor([&] { return serviceMiniatures(id) == 1; }, "miniature " + std::to_string(id)));
  }
  ASSERT_TRUE(ready(0));
  ASSERT_TRUE(ui_.home());
  EXPECT_FALSE(bridge_);
  nav_->recorder.take();
  const int reads = nav_->usageReads;
  ui_.advance(125.0);
  EXPECT_EQ(nav_->usageReads, reads);
  EXPECT_EQ(nav_->recorder.take(), Calls{});
  EXPECT_EQ(serviceMiniatures(13), 1);
  EXPECT_EQ(serviceMiniatures(14), 1);
}

}  // namespace
}  // namespace testsupport
