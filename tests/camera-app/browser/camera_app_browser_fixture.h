// The camera application drawn by the renderer in headless Chromium against
// the simulated home network, with a person in front of the phone's page.
// Each test starts the network with its cameras (simulated motion-JPEG
// cameras, each streaming its own pictures), launches the application on a
// fresh sandbox that remembers the owner's login and shows its window; the
// application logs in with the remembered cookie and shows its live view.
// The main loop runs on the real clock; the camera client's and the core's
// long intervals run scaled.
#ifndef TESTS_CAMERA_APP_BROWSER_CAMERA_APP_BROWSER_FIXTURE_H_
#define TESTS_CAMERA_APP_BROWSER_CAMERA_APP_BROWSER_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-app/CameraApp.h"
#include "camera-app/screens/CameraView.h"
#include "camera/CameraTiming.h"
#include "camera/kvv.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "platform/renderer/person_page_fixture.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "support/camera_server.h"
#include "ui-common/UiStyle.h"

namespace platform::renderer {

// The owner's account and cameras, in the service's order.
namespace cameraapp {
constexpr uint32_t kFirstId = 12;
constexpr const char* kUser = "owner@example.org";
constexpr const char* kPassword = "owner-pass";
constexpr const char* kCookie = "REMEMBER-OWNER";
inline const std::vector<std::string> kCameraNames = {"Hall camera", "Porch", "Garden", "Garage"};
}  // namespace cameraapp

class CameraAppBrowserTest : public PersonPageTest {
 protected:
  // Room for the phone's frame turned either way.
  BrowserClient::Options browserOptions() const override { return viewport(900, 900); }

  // The scenario with `cameras` cameras that pan, tilt, centre, raise alarms
  // and keep events; `adjust`, when given, changes the rest of it.
  static std::string scenario(int cameras, const std::function<void(Json::Value*)>& adjust = nullptr) {
    return testsupport::CameraServer::homenetScenarioWithCopies(
        cameraapp::kFirstId,
        [cameras](const Json::Value& first, Json::Value* devices) {
          for (int i = 0; i < cameras; i++) {
            Json::Value copy = first;
            copy["lanDeviceId"] = cameraapp::kFirstId + i;
            char mac[32];
            std::snprintf(mac, sizeof mac, "02:00:00:00:03:%02x", i);
            copy["mac"] = mac;
            copy["name"] = cameraapp::kCameraNames.at(i);
            copy["pan"] = copy["tilt"] = copy["home"] = copy["motionDetection"] = true;
            copy["belongsToCurrentUser"] = true;
            copy["product"]["name"] = "Lenscraft 360";
            for (const char* feature : {"PANTILT", "PLAYBACK", "ALARM", "VIDEORECORDING"})
              copy["product"]["features"][feature] = "ON";
            devices->append(copy);
          }
        },
        false,
        [&adjust](Json::Value* s) {
          Json::Value login;
          login["username"] = cameraapp::kUser;
          login["password"] = cameraapp::kPassword;
          login["sessionId"] = "SESSION-LOGIN";
          login["rememberMeCookie"] = cameraapp::kCookie;
          (*s)["account"]["login"] = login;
          if (adjust) adjust(s);
        });
  }

  // Starts the network on `scenarioText`, launches the application with
  // every camera shown as live video and the landscape mode given (several
  // cameras or one), remembering the owner's login unless the person is to
  // log in, and shows its window on the page.
  void launch(const std::string& scenarioText, int cameras, bool landscapeGrid = false, bool rememberLogin = true) {
    CameraTiming::setScaleForTesting(0.02f);
    ASSERT_FALSE(scenarioText.empty());
    ASSERT_TRUE(net_.startWithText(scenarioText)) << net_.output();
    UserDefaults stored(sandbox_->preferences(), CameraAppFactory::kDefaultsName);
    if (rememberLogin) {
      ASSERT_TRUE(stored.setString(KorvistaAppDelegate::kUsernameKey, cameraapp::kUser));
      ASSERT_TRUE(stored.setBool(KorvistaAppDelegate::kSavePasswordKey, true));
      ASSERT_TRUE(stored.setString(KorvistaAppDelegate::kRememberMeKey, cameraapp::kCookie));
    }
    ASSERT_TRUE(stored.setInt(KorvistaAppDelegate::kLandscapeDisplayModeKey,
                              landscapeGrid ? KorvistaAppDelegate::kLandscapeMultiple
                                            : KorvistaAppDelegate::kLandscapeSingle));
    Value live = Value::object();
    live.set("liveview", true);
    for (int i = 0; i < cameras; i++)
      ASSERT_TRUE(stored.setDict(std::to_string(cameraapp::kFirstId + i), live));
    for (int i = 0; i < cameras; i++) {
      auto server = std::make_unique<testsupport::CameraServer>();
      const auto device = net_.device(cameraapp::kFirstId + i);
      ASSERT_EQ(device.id, cameraapp::kFirstId + i) << net_.output();
      server->attach(device.port, device.control);
      cameras_.push_back(std::move(server));
    }
    CameraAppLaunch settings;
    settings.serviceBaseUrl = net_.serviceBaseUrl();
    settings.sandboxRoot = sandbox_->root();
    settings.preferredLanguages = {"en"};
    auto app = CameraAppFactory::create(settings);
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

  // The screen on top of the camera screens' navigation, once it stands
  // (no push or pop under way); null otherwise.
  template <typename Screen>
  std::shared_ptr<Screen> shown() const {
    const auto nav = app_.delegate ? app_.delegate->navigationController() : nullptr;
    if (!nav || RootViewController::of(*app_.window) != nav || nav->isInTransition()) return nullptr;
    return std::dynamic_pointer_cast<Screen>(nav->topViewController());
  }
  // The live view once the login put it up.
  std::shared_ptr<CameraView> waitForLiveView() {
    std::shared_ptr<CameraView> screen;
    EXPECT_TRUE(waitOnLoop([&] { return (screen = shown<CameraView>()) != nullptr; })) << "no live view";
    return screen;
  }

  testsupport::CameraServer& camera(int index) { return *cameras_.at(index); }
  // Waits until the camera's log holds a request for `target`.
  bool cameraAsked(int index, const std::string& target) {
    return waitOnLoop([&] { return !camera(index).requestsFor(target).empty(); });
  }

  // Device points to page pixels, as the page scales the device.
  double pageScale() {
    const auto scale = onBrowser([&] { return browser().evaluate("Number(document.getElementById('device').dataset.scale)"); });
    return scale && scale->isNumeric() && scale->asDouble() > 0 ? scale->asDouble() : 1.0;
  }

  // What a picture a person sees holds: its size as loaded and a digest
  // of its pixels ("640x480:123..."); empty when it has none loaded.
  std::string pictureContent(const PersonClient::Found& picture) {
    const std::string view = viewIdOf(picture);
    if (view.empty()) return "";
    const auto value = onBrowser([&] { return browser().evaluate("(" + contentScript(view) + ")()"); });
    return value && value->isString() ? value->asString() : "";
  }
  // Seconds until the picture, watched on the page itself, holds another
  // picture than when first looked at; none when it did not within the
  // patience.
  std::optional<double> secondsUntilPictureChanges(const PersonClient::Found& picture) {
    const std::string view = viewIdOf(picture);
    const auto value = onBrowser([&] {
      return browser().evaluate("(async () => { const content = " + contentScript(view) + ";"
                                " const first = content(); const t0 = performance.now();"
                                " while (performance.now() - t0 < " + std::to_string(int(kPatienceSeconds * 1000)) + ") {"
                                " await new Promise((r) => setTimeout(r, 10)); const now = content();"
                                " if (now && now !== first) return (performance.now() - t0) / 1000; }"
                                " return -1; })()");
    });
    if (!value || !value->isNumeric() || value->asDouble() < 0) return std::nullopt;
    return value->asDouble();
  }
  // The largest picture a person sees and what it holds; empty when none
  // is seen yet.
  std::string largestPictureContent() {
    if (!pageCaughtUp()) return "";
    const auto seen = onBrowser([&] { return person_.picturesSeen(); });
    if (seen && seen->empty()) onBrowser([&] { return person_.findPicture(); });  // why none is seen
    return seen && !seen->empty() ? pictureContent(seen->front()) : "";
  }
  // The box of a picture a person sees, in page pixels: left, top, width,
  // height; and the box of the device's screen.
  std::optional<Json::Value> pictureBox(const PersonClient::Found& picture) {
    const std::string view = viewIdOf(picture);
    return onBrowser([&] {
      return browser().evaluate(
          "(() => { const b = (e) => { const r = e.getBoundingClientRect(); return [r.left, r.top, r.width, r.height]; };"
          " return {picture: b(document.querySelector('[data-view=\"" + view + "\"]')),"
          " screen: b(document.querySelector('[data-screen]'))}; })()");
    });
  }

  // How far a picture a person sees is turned on the page, in degrees
  // (-180 to 180; 0 upright): the turns of it and every box round it.
  std::optional<double> pictureTurn(const PersonClient::Found& picture) {
    const std::string view = viewIdOf(picture);
    const auto value = onBrowser([&] {
      return browser().evaluate(
          "(() => { let deg = 0; for (let e = document.querySelector('[data-view=\"" + view + "\"] img'); e;"
          " e = e.parentElement) { const t = getComputedStyle(e).transform;"
          " if (t && t !== 'none') { const m = new DOMMatrix(t); deg += Math.atan2(m.b, m.a) * 180 / Math.PI; } }"
          " deg = ((deg % 360) + 540) % 360 - 180; return Math.abs(deg) < 1e-6 ? 0 : deg; })()");
    });
    if (!value || !value->isNumeric()) return std::nullopt;
    return value->asDouble();
  }

  // Keeps the page as it is now beside the test's own screenshot, the
  // step's name added to the file's.
  void keepScreenshotAs(const std::string& step) {
    std::string path = screenshotPath();
    path.insert(path.size() - 4, "." + step);
    EXPECT_TRUE(browser().screenshot(path)) << browser().lastFailure();
  }

  CameraApp app_;
  std::vector<std::unique_ptr<testsupport::CameraServer>> cameras_;

 private:
  // A page function giving what the picture of that view holds.
  static std::string contentScript(const std::string& view) {
    return "() => { const i = document.querySelector('[data-view=\"" + view + "\"] img');"
           " if (!i || !i.naturalWidth) return '';"
           " const c = document.createElement('canvas'); c.width = i.naturalWidth; c.height = i.naturalHeight;"
           " const g = c.getContext('2d'); g.drawImage(i, 0, 0);"
           " const d = g.getImageData(0, 0, c.width, c.height).data; let h = 2166136261;"
           " for (let k = 0; k < d.length; k += 3) h = Math.imul(h ^ d[k], 16777619) >>> 0;"
           " return c.width + 'x' + c.height + ':' + h; }";
  }
  // The view a found control belongs to ("div#42 ..." -> "42").
  static std::string viewIdOf(const PersonClient::Found& found) {
    const auto hash = found.what.find('#');
    if (hash == std::string::npos) return "";
    const auto end = found.what.find_first_not_of("0123456789", hash + 1);
    return found.what.substr(hash + 1, end == std::string::npos ? std::string::npos : end - hash - 1);
  }
};

}  // namespace platform::renderer

#endif  // TESTS_CAMERA_APP_BROWSER_CAMERA_APP_BROWSER_FIXTURE_H_
