// The storage application drawn by the renderer in headless Chromium
// against the simulated home network: each test starts the network, then
// launches the app on a fresh sandbox and shows its window on the page;
// a person touches the page. Searches of the local network leave through
// an address no interface holds, so they fail at once: a storage device
// another program on this machine announces cannot offer itself.
#ifndef TESTS_NAS_APP_BROWSER_APP_BROWSER_FIXTURE_H_
#define TESTS_NAS_APP_BROWSER_APP_BROWSER_FIXTURE_H_

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>

#include "FileManager.h"
#include "Sandbox.h"
#include "nas-app/StelCallbackBridge.h"
#include "nas-app/StorageApp.h"
#include "platform/renderer/renderer_browser_fixture.h"
#include "support/homenet.h"
#include "tunnel/TunnelTiming.h"
#include "ui-common/UiStyle.h"
#include "ui/AlertPresentation.h"

namespace platform::renderer {

class AppBrowserTest : public RendererBrowserTest {
 protected:
  // Room for the tablet's frame turned either way.
  BrowserClient::Options browserOptions() const override { return viewport(1200, 1200); }

  void SetUp() override {
    RendererBrowserTest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    TunnelTiming::setScaleForTesting(0.02f);
    sandbox_ = Sandbox::fresh();
    ASSERT_TRUE(sandbox_);
  }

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

  void TearDown() override {
    RendererBrowserTest::TearDown();
    renderer_.reset();
    if (app_.application && app_.application->state() != Application::State::Terminated)
      app_.application->terminate();
    // Replies already under way end on main (a dropped one would keep its
    // connection and receiver alive); bounded, as the service may be gone.
    loop_->runUntil([] { return false; }, 2.0);
    while (const auto alert = AlertPresentation::visible())
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    app_ = StorageApp{};
    AlertPresentation::setScreen({});
    uicommon::UiStyle::set({});
    StelCallbackBridge::reset();
    net_.stop();
    if (sandbox_) FileManager::remove(sandbox_->root());
    TunnelTiming::setScaleForTesting(1.0f);
  }

  bool waitOnLoop(const std::function<bool()>& done) { return loop_->runUntil(done, kPatienceSeconds); }

  // Keeps the page as it is now beside the test's own screenshot, the
  // step's name added to the file's.
  void keepScreenshotAs(const std::string& step) {
    std::string path = screenshotPath();
    path.insert(path.size() - 4, "." + step);
    EXPECT_TRUE(browser().screenshot(path)) << browser().lastFailure();
  }

  // A finger's tap on the view where the page draws it.
  bool pageTap(const View& view) {
    if (!pageCaughtUp()) return false;
    const auto [x, y] = pageCentre(view);
    return onBrowser([&, x = x, y = y] {
      return browser().touch(BrowserClient::TouchPhase::kStart, {{1, x, y}}) &&
             browser().touch(BrowserClient::TouchPhase::kEnd, {});
    });
  }

  // Turns the device to landscape with the page's own button.
  bool turnLeftOnPage() {
    const auto at = onBrowser([&] {
      return browser().evaluate(
          "(() => { const r = document.querySelector('[data-action=\"rotate-left\"]').getBoundingClientRect();"
          " return [r.left + r.width / 2, r.top + r.height / 2]; })()");
    });
    if (!at || !onBrowser([&] { return browser().click((*at)[0].asDouble(), (*at)[1].asDouble()); })) return false;
    return waitOnLoop([&] { return isLandscape(app_.window->orientation()); });
  }

  testsupport::HomeNet net_;
  std::optional<Sandbox> sandbox_;
  StorageApp app_;
};

}  // namespace platform::renderer

#endif  // TESTS_NAS_APP_BROWSER_APP_BROWSER_FIXTURE_H_
