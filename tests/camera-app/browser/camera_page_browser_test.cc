// The camera application drawn by the renderer in headless Chromium against
// the simulated home network: a person logs in on the phone's page by
// clicking and typing, and sees the camera screen titled with the first
// camera, its picture from the simulated motion-JPEG camera drawn and
// changing. The main loop runs on the real clock here.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/CameraApp.h"
#include "camera-app/screens/AccountView.h"
#include "camera-app/screens/CameraScreenPlaceholder.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera/CameraTiming.h"
#include "camera/kvv.h"
#include "platform/renderer/person_page_fixture.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "core/timer/LongIntervals.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"

namespace platform::renderer {
namespace {

constexpr const char* kUser = "owner@example.org";
constexpr const char* kPassword = "owner-pass";

class CameraPageBrowserTest : public PersonPageTest {
 protected:
  BrowserClient::Options browserOptions() const override { return viewport(800, 900); }

  void SetUp() override {
    PersonPageTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    CameraTiming::setScaleForTesting(0.02f);
    ASSERT_TRUE(net_.startWithText(scenario())) << net_.output();
    // The camera shown as live video, so its pictures follow each other.
    Value live = Value::object();
    live.set("liveview", true);
    ASSERT_TRUE(UserDefaults(sandbox_->preferences(), CameraAppFactory::kDefaultsName).setDict("12", live));
    CameraAppLaunch launch;
    launch.serviceBaseUrl = net_.serviceBaseUrl();
    launch.sandboxRoot = sandbox_->root();
    launch.preferredLanguages = {"en"};
    auto app = CameraAppFactory::create(launch);
    ASSERT_TRUE(app);
    app_ = *app;
    ASSERT_TRUE(app_.application->launch());
    showWindow(app_.window);
  }

  std::shared_ptr<Application> shownApplication() const override { return app_.application; }
  void forgetApplication() override {
    app_ = CameraApp{};
    uicommon::UiStyle::set({});
    kvv_terminate(nullptr);
    CameraTiming::setScaleForTesting(1.0f);
  }

  // The camera scenario's motion-JPEG camera, under the account's login.
  static std::string scenario() {
    return testsupport::CameraServer::homenetScenarioWithCopies(
        12, [](const Json::Value& first, Json::Value* devices) { devices->append(first); }, false,
        [](Json::Value* s) {
          Json::Value login;
          login["username"] = kUser;
          login["password"] = kPassword;
          login["sessionId"] = "SESSION-LOGIN";
          login["rememberMeCookie"] = "REMEMBER-OWNER";
          (*s)["account"]["login"] = login;
        });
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

  CameraApp app_;
};

TEST_F(CameraPageBrowserTest, APersonLogsInAndSeesTheFirstCamerasPictureChange) {
  ASSERT_TRUE(waitOnLoop([&] {
    return app_.delegate->accountView() && RootViewController::of(*app_.window) == app_.delegate->accountView();
  }));
  ASSERT_TRUE(personTypesInto(cameraText("Username"), kUser)) << person_.lastFailure();
  ASSERT_TRUE(personTypesInto(cameraText("Password"), kPassword)) << person_.lastFailure();
  ASSERT_TRUE(personClicksText(cameraText("Login"))) << person_.lastFailure();

  std::shared_ptr<CameraScreenPlaceholder> screen;
  ASSERT_TRUE(waitOnLoop([&] {
    screen = std::dynamic_pointer_cast<CameraScreenPlaceholder>(app_.delegate->navigationController()->topViewController());
    return screen && RootViewController::of(*app_.window) == app_.delegate->navigationController();
  }));
  EXPECT_EQ(screen->title(), "Hall camera");
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] { return person_.findText("Hall camera").has_value(); })) << person_.lastFailure();

  // A picture drawn, then another in its place.
  std::string first;
  ASSERT_TRUE(waitOnLoop([&] {
    pageCaughtUp();
    first = drawnPicture(*screen->pictureView());
    return !first.empty();
  })) << "no picture drawn";
  std::string later;
  ASSERT_TRUE(waitOnLoop([&] {
    pageCaughtUp();
    later = drawnPicture(*screen->pictureView());
    return !later.empty() && later != first;
  })) << "the picture did not change";
  keepScreenshot();
}

}  // namespace
}  // namespace platform::renderer
