// The whole storage application, as a person meets it, against the
// simulated home network: the service with the account demo@example.org,
// its one-disk storage device behind an on-line gateway and a shared
// device behind an off-line one, and the real storage client. The test's
// main loop runs on a virtual clock (timers move only by advance) while
// network I/O stays real; UiDriver taps and types on the app's window.
#ifndef TESTS_NAS_APP_APP_HOMENET_FIXTURE_H_
#define TESTS_NAS_APP_APP_HOMENET_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/DispatchQueue.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "nas/client/StelTesting.h"
#include "nas/client/stel.h"
#include "nas-app/CommonDelegate.h"
#include "nas-app/StorageApp.h"
#include "nas-app/screens/AccountView.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "core/runtime/GlobalEnv.h"
#include "support/homenet.h"
#include "support/nas_device.h"
#include "support/peer_process.h"
#include "support/ssdp_home.h"
#include "platform/testing/UiDriver.h"
#include "core/timer/LongIntervals.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"

class AppHomenetTest : public ::testing::Test {
 public:
  static constexpr int64_t kDefaultDiskLimit = 655360;  // the client's own

 protected:
  static constexpr int kOwnDevice = 10, kSharedDevice = 20;
  static constexpr const char* kUser = "demo@example.org";
  static constexpr const char* kPassword = "demo";
  static constexpr const char* kCookie = "COOKIE-DEMO";
  static constexpr double kWait = 30;
  // Virtual seconds past the platform's request time-out.
  static constexpr double kRequestTimeout = 90;
  // Virtual seconds that see an animated push or pop through.
  static constexpr double kPushSeconds = 0.5;  // seconds of real time for any one condition

  void SetUp() override {
    LongIntervals::setScaleForTesting(0.02f);
    clock_ = std::make_shared<platform::VirtualClock>();
    loop_ = platform::MainLoop::create(clock_);
    sandbox_ = platform::Sandbox::fresh();
    ASSERT_TRUE(sandbox_);
  }

  void TearDown() override {
    closeApp();
    net_.stop();
    platform::FileManager::remove(sandbox_->root());
    LongIntervals::setScaleForTesting(1.0f);
  }

  // The account's "login" object gets `loginExtra` (", \"loggedIn\": false");
  // the version file is `versionFile` (JSON text).
  void startNetwork(const std::string& loginExtra = "",
                    const std::string& versionFile = R"({"mobile": {"ios": {"version": "1.9.14", "url": "x"}}})") {
    ASSERT_TRUE(net_.startWithText(scenario(loginExtra, versionFile))) << net_.output();
    ASSERT_TRUE(testsupport::NasDevice(net_, kOwnDevice).putFile("/Disk1/hello.txt", "hello")) << net_.output();
  }

  static std::string scenario(const std::string& loginExtra, const std::string& versionFile) {
    return std::string("{\"account\": {\"email\": \"") + kUser + "\", \"sessions\": [],\n" +
           "  \"login\": {\"username\": \"" + kUser + "\", \"password\": \"" + kPassword +
           "\", \"sessionId\": \"SESSION-DEMO\", \"rememberMeCookie\": \"" + kCookie + "\"" + loginExtra + "}},\n" +
           "\"versionFile\": " + versionFile + ",\n" +
           "\"gateways\": [" + gateway(1, "CONNECTED") + ", " + gateway(2, "OFFLINE") + "],\n" +
           "\"devices\": [" + device(1, "Office storage", "") + ", " +
           device(2, "Friend storage",
                  ", \"shared\": true, \"ownerEmail\": \"friend@example.org\", \"_sharedWith\": [\"" +
                      std::string(kUser) + "\"]") +
           "]}";
  }
  static std::string gateway(int id, const char* status) {
    return "{\"gatewayClientId\": " + std::to_string(id) + ", \"status\": \"" + status +
           "\", \"version\": \"2.9\", \"mac\": \"02:00:00:00:00:0" + std::to_string(id) +
           "\", \"_forward\": \"public\"}";
  }
  static std::string device(int gateway, const char* name, const std::string& extra) {
    const std::string id = std::to_string(gateway * 10);
    return "{\"_gateway\": " + std::to_string(gateway) + ", \"lanDeviceId\": " + id + ", \"mac\": \"02:00:00:00:01:" +
           id + "\", \"name\": \"" + name + "\", \"deviceDesc\": {\"classDevice\": \"nas\"}" + extra + "}";
  }

  // Launches the app as `kind` ("iPhone" or "iPad") on the fixture's sandbox.
  void launch(const std::string& kind = "iPhone", std::optional<HostFigures> figures = std::nullopt,
              std::vector<std::string> languages = {"en"}) {
    StorageAppLaunch settings;
    settings.launch = *LaunchSettings::forServiceRoot("http://127.0.0.1:" + std::to_string(net_.servicePort()));
    settings.launch.termsSite = net_.serviceSecureSite();
    settings.launch.extraCaFile = net_.serviceCaFile();
    settings.sandboxRoot = sandbox_->root();
    settings.preferredLanguages = std::move(languages);
    settings.figures = std::move(figures);
    auto app = StorageAppFactory::create(kind, settings);
    ASSERT_TRUE(app);
    app_ = *app;
    ui_ = std::make_unique<platform::UiDriver>(app_.window);
    ASSERT_TRUE(app_.application->launch(launchOptions_));
  }

  // Terminates the app (as the system does), leaving the sandbox.
  void closeApp() {
    if (app_.application && app_.application->state() == platform::Application::State::Active)
      waitForLocalSearchEnd();
    if (app_.application && app_.application->state() != platform::Application::State::Terminated)
      app_.application->terminate();
    if (ui_) {
      // A request still in flight keeps itself alive until it ends: the
      // time-outs on the virtual clock end them all, and main delivers.
      ui_->advance(kRequestTimeout);
      platform::DispatchQueue::main()->waitIdle();
    }
    while (const auto alert = platform::AlertPresentation::visible())
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    ui_.reset();
    app_ = StorageApp{};
    platform::AlertPresentation::setScreen({});
    // The limits outlive the client; the next test starts from the defaults.
    stelSetMaxCacheDiskSpace(kDefaultDiskLimit);
    stelSetMaxMemory(-1);
    uicommon::UiStyle::set({});
    StelCallbackBridge::reset();
  }

  // Stored settings the next launch reads, once the app's store has made
  // the write it may have handed to its writer thread.
  platform::UserDefaults defaults() const {
    if (app_.common) app_.common->defaults().flush();
    return platform::UserDefaults(sandbox_->preferences(), StorageAppFactory::kDefaultsName);
  }
  void rememberLogin(const std::string& user, const std::string& cookie) {
    auto stored = defaults();
    stored.setString(kUsernameKey, user);
    stored.setBool(kSavePasswordKey, true);
    stored.setString(kRememberMeKey, cookie);
  }

  platform::UiDriver& ui() { return *ui_; }
  CommonDelegate& delegate() { return *app_.delegate; }
  Common& common() { return *app_.common; }
  testsupport::ServiceServer& service() { return net_.service(); }

  bool waitFor(const std::function<bool()>& done, const std::string& what) {
    return ui_->waitFor(done, kWait, what);
  }

  // The screen at the window's root, by kind ("NavigationController", ...).
  std::shared_ptr<platform::ViewController> rootController() const {
    return platform::RootViewController::of(*app_.window);
  }
  // The login screen when it is what the window shows.
  std::shared_ptr<AccountView> shownAccountView() const {
    const auto nav = app_.delegate->accountNavigationController();
    if (!nav || rootController() != nav || nav->viewControllers().empty()) return nullptr;
    return std::dynamic_pointer_cast<AccountView>(nav->viewControllers().front());
  }
  bool loginFormShown() const { return shownAccountView() != nullptr; }
  // The message of the visible alert, or "" when none.
  static std::string alertMessage() {
    const auto alert = platform::AlertPresentation::visible();
    return alert ? alert->message() : "";
  }
  static std::string alertTitle() {
    const auto alert = platform::AlertPresentation::visible();
    return alert ? alert->title() : "";
  }
  std::string text(const std::string& key) const { return app_.common->localized(key); }

  // Service requests whose path is exactly /app<path> (no longer ones).
  std::vector<testsupport::ServiceRequest> requestsExactly(const std::string& path) {
    std::vector<testsupport::ServiceRequest> out;
    for (const auto& r : service().requestsTo(path))
      if (r.path == "/app" + path) out.push_back(r);
    return out;
  }

  // Types into the login form and taps "Login".
  bool logIn(const std::string& user, const std::string& password, bool savePassword) {
    const auto form = shownAccountView();
    if (!form) return false;
    if (!ui().tap(form->usernameTextField())) return false;
    if (!ui().type(user) || !ui().tap(form->passwordTextField()) || !ui().type(password)) return false;
    if (form->autoLoginSwitch()->isOn() != savePassword && !ui().tap(form->autoLoginSwitch())) return false;
    return ui().tapBarItem(text("Login"));
  }

  // The client's local search keeps its runtime alive for its window;
  // ending the runtime inside that window would leak it. The client is
  // made on the work queue (at launch, and anew at a login); once the queue
  // has run, no client means a logout stopped it and none is coming, but
  // the window of the stopped one may still be open.
  bool waitForLocalSearchEnd() {
    delegate().workQueue()->waitIdle();
    if (stelCurrentClientForTesting() && !settleClient()) return false;
    return waitFor(testsupport::localSearchClosed, "the local search window closed");
  }

  // Runs the virtual clock through the navigation's transitions (one may
  // wait behind another); false when they do not end.
  bool settleTransitions(platform::NavigationController& nav) {
    for (int step = 0; step < 20 && nav.isInTransition(); ++step) ui().advance(kPushSeconds);
    return !nav.isInTransition();
  }

  // Every task queued on the work queue and on the client's loop thread
  // has run, and what they posted to main has been delivered.
  bool settleClient() {
    delegate().workQueue()->waitIdle();
    auto done = std::make_shared<std::promise<void>>();
    auto future = done->get_future();
    GlobalEnv::getInstance()->execute([done] { platform::DispatchQueue::main()->async([done] { done->set_value(); }); });
    return waitFor([&] { return future.wait_for(std::chrono::seconds(0)) == std::future_status::ready; },
                   "the client's loop and main drained");
  }

  bool waitForLoggedIn() {
    return waitFor([&] { return common().isLoggedIn && rootController() != delegate().accountNavigationController(); },
                   "logged in, the device list shown");
  }

  testsupport::HomeNet net_;
  std::shared_ptr<platform::VirtualClock> clock_;
  std::shared_ptr<platform::MainLoop> loop_;
  std::optional<platform::Sandbox> sandbox_;
  StorageApp app_;
  std::unique_ptr<platform::UiDriver> ui_;
  // What the next launch is given (a file handed over by another app).
  platform::LaunchOptions launchOptions_;
};

#endif  // TESTS_NAS_APP_APP_HOMENET_FIXTURE_H_
