// The whole camera application, as a person meets it, against the
// simulated home network: the service with one account and its two
// motion-JPEG cameras (12 "Hall camera", 13 "Garden camera") behind a
// gateway reached by its forward, and the real camera client behind the
// bridge. The main loop runs on a virtual clock (timers move only by
// advance) while network I/O stays real; UiDriver taps and types on the
// application's window. Defaults live in a scratch folder that outlives a
// relaunch within the test.
#ifndef TESTS_CAMERA_APP_DELEGATE_DELEGATE_FIXTURE_H_
#define TESTS_CAMERA_APP_DELEGATE_DELEGATE_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Application.h"
#include "platform/CookieStorage.h"
#include "platform/DispatchQueue.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "camera-app/CameraApp.h"
#include "camera-app/KorvistaAppDelegate.h"
#include "camera-app/screens/AccountView.h"
#include "camera-app/screens/MaintenanceViewController.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/delegate/camera_screen_placeholder.h"
#include "camera/CameraTiming.h"
#include "camera/kvv.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "platform/testing/UiDriver.h"
#include "core/timer/LongIntervals.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

class CameraAppTest : public ::testing::Test {
 protected:
  static constexpr unsigned kHall = 12, kGarden = 13;
  static constexpr const char* kUser = "owner@example.org";
  static constexpr const char* kPassword = "owner-pass";
  static constexpr const char* kLoginSession = "SESSION-LOGIN";
  static constexpr const char* kCookie = "REMEMBER-OWNER";
  // The push token the platform hands out, and as the service sees it.
  static constexpr const char kToken[] = "\x01\xab\x7f\x00\xfe";
  static constexpr const char* kTokenHex = "01ab7f00fe";
  static constexpr double kWait = 30;
  // Virtual seconds past the platform's request time-out.
  static constexpr double kRequestTimeout = 90;
  // Virtual seconds that see an animated presentation or dismissal through.
  static constexpr double kTransitionSeconds = 0.5;

  // A made bridge and what it was made with.
  struct MadeBridge {
    std::string serviceUrl, sessionId;
    std::weak_ptr<MJPEGDecoder> bridge;
  };

  void SetUp() override {
    LongIntervals::setScaleForTesting(0.02f);
    CameraTiming::setScaleForTesting(0.02f);
    ASSERT_TRUE(net_.startWithText(scenarioText())) << net_.output();
    // Made now, so settings can be stored before the first launch.
    ASSERT_TRUE(platform::Sandbox::open(sandboxRoot()));
  }

  void TearDown() override {
    closeApp();
    kvv_terminate(nullptr);
    platform::CookieStorage::shared().removeAll();
    net_.stop();
    LongIntervals::setScaleForTesting(1.0f);
    CameraTiming::setScaleForTesting(1.0f);
  }

  static std::string scenario() {
    return testsupport::CameraServer::homenetScenarioWithCopies(
        kHall,
        [](const Json::Value& first, Json::Value* devices) {
          devices->append(first);
          Json::Value second = first;
          second["lanDeviceId"] = kGarden;
          second["mac"] = "02:00:00:00:01:13";
          second["name"] = "Garden camera";
          devices->append(second);
        },
        false,
        [](Json::Value* s) {
          Json::Value login;
          login["username"] = kUser;
          login["password"] = kPassword;
          login["sessionId"] = kLoginSession;
          login["rememberMeCookie"] = kCookie;
          login["subscriptionValidTo"] = "2030-01-31 12:00:00";
          (*s)["account"]["login"] = login;
          // Valid also when a test answers the login itself.
          (*s)["account"]["sessions"].append(kLoginSession);
        });
  }

  // What the service and the cameras start with.
  virtual std::string scenarioText() const { return scenario(); }

  // Makes and launches the application on the fixture's sandbox; it is
  // not yet active.
  void launch(platform::LaunchOptions options = {}) {
    closeApp();
    CameraAppLaunch settings;
    settings.serviceBaseUrl = net_.serviceBaseUrl();
    settings.sandboxRoot = sandboxRoot();
    settings.preferredLanguages = {"en"};
    settings.center = center_;
    settings.makeBridge = [this](BridgeDelegate& delegate, const std::string& url, const std::string& session,
                                 MJPEGDecoder::NextFrameCallback nextFrame) {
      auto bridge = MJPEGDecoder::create(delegate, url, session, std::move(nextFrame));
      bridges_.push_back({url, session, bridge});
      return bridge;
    };
    settings.makeCameraScreen = makeCameraScreen_;
    const auto app = CameraAppFactory::create(settings);
    ASSERT_TRUE(app);
    window_ = app->window;
    delegate_ = app->delegate;
    application_ = app->application;
    ui_ = std::make_unique<platform::UiDriver>(window_);
    application_->providePushToken(std::string(kToken, sizeof(kToken) - 1));
    ASSERT_TRUE(application_->launch(options));
    ui().advance(0.1);
  }

  // Terminates the application (as the system does) and lets every
  // exchange it started end.
  void closeApp() {
    if (!application_) return;
    if (application_->state() != platform::Application::State::Terminated) application_->terminate();
    ui().advance(kRequestTimeout);
    platform::DispatchQueue::main()->waitIdle();
    while (const auto alert = platform::AlertPresentation::visible())
      alert->dismissWithClickedButtonIndex(alert->cancelButtonIndex(), false);
    platform::RootViewController::set(window_, nullptr);
    ui_.reset();
    application_.reset();
    delegate_.reset();
    platform::AlertPresentation::setScreen({});
    uicommon::UiStyle::set({});
  }

  std::string sandboxRoot() const { return folder_.path() + "/sandbox"; }
  // The application's defaults as the next launch reads them.
  std::shared_ptr<platform::UserDefaults> defaults() const {
    return std::make_shared<platform::UserDefaults>(sandboxRoot() + "/Library/Preferences",
                                                    CameraAppFactory::kDefaultsName);
  }
  void rememberLogin(const std::string& cookie = kCookie) {
    auto stored = defaults();
    stored->setString(KorvistaAppDelegate::kUsernameKey, kUser);
    stored->setBool(KorvistaAppDelegate::kSavePasswordKey, true);
    stored->setString(KorvistaAppDelegate::kRememberMeKey, cookie);
  }

  testsupport::ServiceServer& service() { return net_.service(); }
  // Service requests whose path is exactly /app<path>.
  std::vector<testsupport::ServiceRequest> requestsExactly(const std::string& path) {
    std::vector<testsupport::ServiceRequest> out;
    for (const auto& r : service().requestsTo(path))
      if (r.path == "/app" + path) out.push_back(r);
    return out;
  }
  // The application's camera lists (the camera client asks for its own
  // with a query).
  std::size_t appCameraLists() {
    std::size_t n = 0;
    for (const auto& r : service().requestsTo("/kv/ld")) n += r.target == "/app/kv/ld";
    return n;
  }
  platform::UiDriver& ui() { return *ui_; }
  bool waitFor(const std::function<bool()>& done, const std::string& what) { return ui().waitFor(done, kWait, what); }

  std::shared_ptr<platform::ViewController> root() const { return platform::RootViewController::of(*window_); }
  // The login screen when it is the window's root.
  std::shared_ptr<AccountView> shownLogin() const {
    const auto shown = root();
    return shown && delegate_ && shown == delegate_->accountView() ? delegate_->accountView() : nullptr;
  }
  // The camera screen when the navigation controller is the root and has
  // it on top.
  std::shared_ptr<CameraScreenPlaceholder> shownCameraScreen() const {
    if (!delegate_ || root() != delegate_->navigationController()) return nullptr;
    return std::dynamic_pointer_cast<CameraScreenPlaceholder>(delegate_->navigationController()->topViewController());
  }
  // The navigation controller is the root and has the delegate's camera
  // screen, whichever it is, on top.
  bool cameraScreenOnTop() const {
    if (!delegate_ || !delegate_->cameraView() || root() != delegate_->navigationController()) return false;
    return delegate_->navigationController()->topViewController() == delegate_->cameraView()->controller();
  }
  // The camera screen is shown and the waiting view's animated dismissal
  // has run its course.
  bool waitForCameraScreen() {
    if (!waitFor([&] { return cameraScreenOnTop(); }, "the camera screen")) return false;
    ui().advance(kTransitionSeconds);
    return !waitingShown();
  }
  // The remembered login's waiting view is presented, or its page is
  // still in the window.
  bool waitingShown() const {
    const auto waiting = delegate_ ? delegate_->waitingModalView() : nullptr;
    return waiting && (waiting->presentingViewController() || (waiting->isViewLoaded() && waiting->view()->superview()));
  }
  // Replies handled so far whose request line contains `text`.
  int repliesHandled(const std::string& text) const {
    int n = 0;
    for (const std::string& line : log_.lines())
      n += line.rfind("REST.reply ", 0) == 0 && line.find(text) != std::string::npos;
    return n;
  }
  static std::string alertTitle() {
    const auto alert = platform::AlertPresentation::visible();
    return alert ? alert->title() : "";
  }

  // Types into the standalone login form and taps "Login".
  void logIn(const std::string& user, const std::string& password, bool remember) {
    const auto form = shownLogin();
    ASSERT_TRUE(form);
    ASSERT_TRUE(ui().tap(form->usernameTextField())) << ui().lastFailure();
    form->usernameTextField()->setText("");
    ASSERT_TRUE(ui().type(user)) << ui().lastFailure();
    ASSERT_TRUE(ui().tap(form->passwordTextField())) << ui().lastFailure();
    ASSERT_TRUE(ui().type(password)) << ui().lastFailure();
    if (form->savePasswordSwitch()->isOn() != remember) {
      ASSERT_TRUE(ui().tap(form->savePasswordSwitch())) << ui().lastFailure();
    }
    ASSERT_TRUE(ui().tapBarItem(cameraText("Login"))) << ui().lastFailure();
  }

  // Launches fresh, becomes active and logs in through the form.
  void launchAndLogIn(bool remember) {
    ASSERT_NO_FATAL_FAILURE(launch());
    ASSERT_TRUE(waitFor([&] { return shownLogin() != nullptr; }, "the login screen"));
    ASSERT_NO_FATAL_FAILURE(logIn(kUser, kPassword, remember));
    ASSERT_TRUE(waitForCameraScreen());
  }

  // Every line the application logged ("REST.reply <method> <url>" once a
  // reply was handled).
  platform::Log::Capture log_;
  testsupport::HomeNet net_;
  testsupport::TempDir folder_;
  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(clock_);
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
  // The running application's window and the person's hands on it.
  std::shared_ptr<platform::Window> window_;
  std::unique_ptr<platform::UiDriver> ui_;
  std::shared_ptr<KorvistaAppDelegate> delegate_;
  std::shared_ptr<platform::Application> application_;
  std::vector<MadeBridge> bridges_;
  // The session's rules are seen without the live screen's own requests;
  // null: the application's live screen.
  KorvistaAppDelegate::CameraScreenFactory makeCameraScreen_ = [](const std::shared_ptr<CameraObject>& camera) {
    return CameraScreenPlaceholder::create(camera);
  };
};

#endif  // TESTS_CAMERA_APP_DELEGATE_DELEGATE_FIXTURE_H_
