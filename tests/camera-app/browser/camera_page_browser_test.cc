// The camera application drawn by the renderer in headless Chromium against
// the simulated home network: a person logs in on the phone's page by
// clicking and typing, and sees the camera screen titled with the first
// camera, its picture from the simulated motion-JPEG camera drawn and
// changing. The main loop runs on the real clock here.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "camera-app/screens/AccountView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera_app_browser_fixture.h"

namespace platform::renderer {
namespace {

class CameraPageBrowserTest : public CameraAppBrowserTest {
 protected:
  void SetUp() override {
    CameraAppBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    ASSERT_NO_FATAL_FAILURE(launch(scenario(1), 1, false, false));
  }

  // The generation of the picture the page shows for `view`, once one has
  // loaded; empty while none has.
  std::string drawnPicture(const View& view) {
    const auto value = onBrowser([&] {
      return browser().evaluate("(() => { const e = document.querySelector('[data-view=\"" +
                                std::to_string(view.id()) +
                                "\"]'); const i = e && e.querySelector('img'); return i && i.naturalWidth > 0 && "
                                "e.dataset.gen ? e.dataset.gen : ''; })()");
    });
    return value && value->isString() ? value->asString() : "";
  }
};

TEST_F(CameraPageBrowserTest, APersonLogsInAndSeesTheFirstCamerasPictureChange) {
  ASSERT_TRUE(waitOnLoop([&] {
    return app_.delegate->accountView() && RootViewController::of(*app_.window) == app_.delegate->accountView();
  }));
  ASSERT_TRUE(personTypesInto(cameraText("Username"), cameraapp::kUser)) << person_.lastFailure();
  ASSERT_TRUE(personTypesInto(cameraText("Password"), cameraapp::kPassword)) << person_.lastFailure();
  ASSERT_TRUE(personClicksText(cameraText("Login"))) << person_.lastFailure();

  std::shared_ptr<CameraView> screen;
  ASSERT_TRUE(waitOnLoop([&] {
    screen = std::dynamic_pointer_cast<CameraView>(app_.delegate->navigationController()->topViewController());
    return screen && RootViewController::of(*app_.window) == app_.delegate->navigationController();
  }));
  EXPECT_EQ(screen->title(), "Hall camera");
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] { return person_.findText("Hall camera").has_value(); })) << person_.lastFailure();

  // A picture drawn, then another in its place.
  std::string first;
  ASSERT_TRUE(waitOnLoop([&] {
    pageCaughtUp();
    first = drawnPicture(*screen->portraitView()->imageView());
    return !first.empty();
  })) << "no picture drawn";
  std::string later;
  ASSERT_TRUE(waitOnLoop([&] {
    pageCaughtUp();
    later = drawnPicture(*screen->portraitView()->imageView());
    return !later.empty() && later != first;
  })) << "the picture did not change";
  keepScreenshot();
}

}  // namespace
}  // namespace platform::renderer
