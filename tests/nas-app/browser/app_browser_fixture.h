// The storage application drawn by the renderer in headless Chromium
// against the simulated home network: each test starts the network, then
// launches the app on a fresh sandbox and shows its window on the page;
// a person touches the page. Searches of the local network leave through
// an address no interface holds, so they fail at once: a storage device
// another program on this machine announces cannot offer itself.
#ifndef TESTS_NAS_APP_BROWSER_APP_BROWSER_FIXTURE_H_
#define TESTS_NAS_APP_BROWSER_APP_BROWSER_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/Sandbox.h"
#include "nas-app/StorageApp.h"
#include "nas-app/screens/AccountView.h"
#include "nas-app/state/AppStrings.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "platform/renderer/person_page_fixture.h"
#include "support/homenet.h"
#include "platform/testing/PersonClient.h"
#include "core/timer/LongIntervals.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ScrollView.h"

namespace platform::renderer {

// The account of the scenario "storage-app" and the devices it holds.
namespace storageapp {
constexpr const char* kAccount = "user@example.org";
constexpr const char* kSecret = "secret";
inline const std::vector<std::string> kDeviceNames = {"Home storage", "Office storage", "Cabin storage",
                                                      "Friend's storage"};
}  // namespace storageapp

// A device the app runs as, and whether the page turns it to landscape
// before the person starts (the tablet's split view).
struct DeviceKind {
  const char* kind;
  bool landscape;
};
inline void PrintTo(const DeviceKind& d, std::ostream* os) { *os << d.kind; }
// The phone upright and the tablet turned, named by kind.
inline auto phoneAndTurnedTablet() { return ::testing::Values(DeviceKind{"iPhone", false}, DeviceKind{"iPad", true}); }
inline std::string deviceKindName(const ::testing::TestParamInfo<DeviceKind>& info) { return info.param.kind; }

class AppBrowserTest : public PersonPageTest {
 protected:
  // Room for the tablet's frame turned either way.
  BrowserClient::Options browserOptions() const override { return viewport(1200, 1200); }

  // Launches the app as `kind` on the sandbox against the running network
  // and shows its window on the page.
  void launchApp(const std::string& kind) {
    StorageAppLaunch settings;
    settings.launch = *LaunchSettings::forServiceRoot("http://127.0.0.1:" + std::to_string(net_.servicePort()));
    settings.sandboxRoot = sandbox_->root();
    settings.preferredLanguages = {"en"};
    auto app = StorageAppFactory::create(kind, settings);
    ASSERT_TRUE(app);
    app_ = *app;
    ASSERT_TRUE(app_.application->launch());
    showWindow(app_.window);
  }

  std::shared_ptr<Application> shownApplication() const override { return app_.application; }
  void forgetApplication() override {
    app_ = StorageApp{};
    uicommon::UiStyle::set({});
    StelCallbackBridge::reset();
  }

  // Keeps the page as it is now beside the test's own screenshot, the
  // step's name added to the file's.
  void keepScreenshotAs(const std::string& step) {
    std::string path = screenshotPath();
    path.insert(path.size() - 4, "." + step);
    EXPECT_TRUE(browser().screenshot(path)) << browser().lastFailure();
  }

  // The login screen, while the window shows it.
  std::shared_ptr<AccountView> loginForm() const {
    const auto nav = app_.delegate->accountNavigationController();
    if (!nav || RootViewController::of(*app_.window) != nav || nav->viewControllers().empty()) return nullptr;
    return std::dynamic_pointer_cast<AccountView>(nav->viewControllers().front());
  }

  bool personPressesEnter() { return onBrowser([&] { return person_.pressEnter(); }); }

  // Turns the device to landscape with the page's own button.
  bool turnLeftOnPage() {
    return personClicksName("Turn left", "button") &&
           waitOnLoop([&] { return isLandscape(app_.window->orientation()); });
  }

  // Each view the page fails to draw as a person must see it, by kind,
  // and each key of the strings table the screen shows in place of its
  // text; `where` names the screen.
  void expectAllDrawn(const std::string& where) {
    EXPECT_TRUE(waitOnLoop([&] { return modelAtRest(); })) << "still moving on " << where;
    const std::vector<UndrawnView> undrawn = undrawnViews();
    EXPECT_TRUE(undrawn.empty()) << "not drawn on " << where << ": " << describeUndrawn(undrawn) << "\n"
                                 << dumpScreen(*app_.window);
    ASSERT_TRUE(pageCaughtUp());
    const auto keys = onBrowser([&] { return person_.textsShown(untranslatedKeys()); });
    ASSERT_TRUE(keys) << person_.lastFailure();
    std::string shown;
    for (const std::string& key : *keys) shown += " \"" + key + "\"";
    EXPECT_TRUE(keys->empty()) << "keys of the strings table shown as text on " << where << ":" << shown;
  }

  // The keys the app asked the strings table for that it lacks, and the
  // table's keys whose text differs from the key ("OK" reads as itself):
  // shown on a screen, each is a key in place of its text.
  static std::vector<std::string> untranslatedKeys() {
    const auto table = storageAppStrings();
    std::vector<std::string> keys = table->missedKeys();
    for (const std::string& key : table->keys())
      if (table->text(key) != key) keys.push_back(key);
    return keys;
  }

  // No scroll view under a finger or gliding (a swipe's page settling).
  bool modelAtRest() const override { return !app_.window || !moving(*app_.window); }
  static bool moving(const View& view) {
    if (const auto* scroll = dynamic_cast<const ScrollView*>(&view);
        scroll && (scroll->isTracking() || scroll->isDragging() || scroll->isDecelerating()))
      return true;
    for (const auto& sub : view.subviews())
      if (moving(*sub)) return true;
    return false;
  }

  StorageApp app_;
};

}  // namespace platform::renderer

#endif  // TESTS_NAS_APP_BROWSER_APP_BROWSER_FIXTURE_H_
