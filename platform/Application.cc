/*
 * Runs the application's life cycle as a state machine: the drivers check the present state, and a
 * transition sets the new one before calling the delegate and then posting on the center, so both
 * already see it. Events from outside, such as URLs and opened notifications, pass through
 * bringForward, which launches or foregrounds the application as needed. The mutex guards only the
 * process-wide pointer to the current application; the object's own state has no lock.
 */
#include "platform/Application.h"

#include <mutex>

#include "platform/MainLoop.h"

namespace platform {

const char* const kApplicationDidFinishLaunching = "ApplicationDidFinishLaunching";
const char* const kApplicationDidBecomeActive = "ApplicationDidBecomeActive";
const char* const kApplicationWillResignActive = "ApplicationWillResignActive";
const char* const kApplicationDidEnterBackground = "ApplicationDidEnterBackground";
const char* const kApplicationWillEnterForeground = "ApplicationWillEnterForeground";
const char* const kApplicationWillTerminate = "ApplicationWillTerminate";
const char* const kApplicationDidReceiveMemoryWarning = "ApplicationDidReceiveMemoryWarning";
const char* const kDeviceOrientationDidChange = "DeviceOrientationDidChange";

namespace {
std::mutex g_mutex;
// Weak, so whoever called create owns the application: current() gives null once the last
// reference goes. A later create replaces the entry.
std::weak_ptr<Application> g_current;
}  // namespace

std::shared_ptr<Application> Application::create(std::shared_ptr<ApplicationDelegate> delegate,
                                                 std::shared_ptr<NotificationCenter> center) {
  if (!center) center = NotificationCenter::shared();
  std::shared_ptr<Application> app(new Application(std::move(delegate), std::move(center)));
  std::lock_guard<std::mutex> lock(g_mutex);
  g_current = app;
  return app;
}

std::shared_ptr<Application> Application::current() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_current.lock();
}

Application::Application(std::shared_ptr<ApplicationDelegate> delegate, std::shared_ptr<NotificationCenter> center)
    : delegate_(std::move(delegate)), center_(std::move(center)) {}

void Application::notify(const char* name) { center_->post(name, this); }

bool Application::launch(const LaunchOptions& options) {
  if (state_ != State::NotRunning) return false;
  if (!finishLaunching(options)) return false;
  becomeActive();
  return true;
}

// The state stays Inactive even when the delegate refuses, so a second launch does nothing; the
// notification is posted either way.
bool Application::finishLaunching(const LaunchOptions& options) {
  state_ = State::Inactive;
  const bool launched = delegate_->didFinishLaunching(options);
  notify(kApplicationDidFinishLaunching);
  return launched;
}

bool Application::bringForward(const LaunchOptions& launchOptions, bool deliverAfterLaunch,
                               const std::function<void()>& deliver) {
  switch (state_) {
    case State::Terminated:
      return false;
    case State::NotRunning:
      if (!finishLaunching(launchOptions)) return false;
      // A URL is delivered here although the launch options already carried it; for a notification
      // the options are the only delivery, so the delegate does not get it twice.
      if (deliverAfterLaunch) deliver();
      becomeActive();
      return true;
    case State::Background:
      enterForeground();
      deliver();
      becomeActive();
      return true;
    // Delivery changes no state here: an inactive application stays inactive.
    case State::Inactive:
    case State::Active:
      deliver();
      return true;
  }
  return false;
}

void Application::becomeActive() {
  state_ = State::Active;
  delegate_->didBecomeActive();
  notify(kApplicationDidBecomeActive);
}

// Passes through Inactive, not straight to Active, so callers can deliver an event between this
// and becomeActive.
void Application::enterForeground() {
  state_ = State::Inactive;
  delegate_->willEnterForeground();
  notify(kApplicationWillEnterForeground);
}

void Application::resignIfActive() {
  if (state_ != State::Active) return;
  state_ = State::Inactive;
  delegate_->willResignActive();
  notify(kApplicationWillResignActive);
}

// From Inactive the delegate hears only didEnterBackground, as resignIfActive does nothing then.
void Application::pressHome() {
  if (state_ != State::Active && state_ != State::Inactive) return;
  resignIfActive();
  state_ = State::Background;
  delegate_->didEnterBackground();
  notify(kApplicationDidEnterBackground);
}

void Application::reopen() {
  if (state_ != State::Background) return;
  enterForeground();
  becomeActive();
}

void Application::terminate() {
  if (state_ == State::NotRunning || state_ == State::Terminated) return;
  resignIfActive();
  // Set before the delegate is told, so a terminate called from willTerminate returns at once.
  state_ = State::Terminated;
  delegate_->willTerminate();
  notify(kApplicationWillTerminate);
}

void Application::memoryWarning() {
  if (state_ == State::NotRunning || state_ == State::Terminated) return;
  delegate_->didReceiveMemoryWarning();
  notify(kApplicationDidReceiveMemoryWarning);
}

bool Application::openUrl(const std::string& url, const std::string& sourceApplication) {
  LaunchOptions options;
  options.url = url;
  options.sourceApplication = sourceApplication;
  // Stays false when the application is terminated or refuses to launch, as the lambda then never
  // runs. Capturing by reference works because bringForward calls it before returning.
  bool opened = false;
  bringForward(options, true, [&] { opened = delegate_->openUrl(url, sourceApplication); });
  return opened;
}

void Application::failToOpenFile(const FileRefusal& refusal) {
  if (state_ == State::NotRunning || state_ == State::Terminated) return;
  delegate_->didFailToOpenFile(refusal);
}

void Application::receiveRemoteNotification(const UserInfo& payload) {
  LaunchOptions options;
  options.remoteNotification = payload;
  // Launched by it, the application finds the payload in its options.
  bringForward(options, false, [&] { delegate_->didReceiveRemoteNotification(payload); });
}

void Application::deliverLocalNotification(const LocalNotification& notification) {
  if (state_ == State::Active) {
    delegate_->didReceiveLocalNotification(notification);
    return;
  }
  if (state_ == State::Terminated) return;
  delivered_.push_back(notification);
  // Zero means no change: with a badge of 3, a notification carrying 0 leaves 3, and one carrying
  // 5 sets 5.
  if (notification.badgeNumber != 0) badgeNumber_ = notification.badgeNumber;
}

void Application::openLocalNotification(const LocalNotification& notification) {
  LaunchOptions options;
  options.localNotification = notification;
  bringForward(options, false, [&] { delegate_->didReceiveLocalNotification(notification); });
}

void Application::setOrientation(int orientation) {
  // The range test relies on the orientations being consecutive, 1 to 4; 0 and 5 are ignored.
  if (orientation < kPortrait || orientation > kLandscapeRight || orientation == orientation_) return;
  orientation_ = orientation;
  notify(kDeviceOrientationDidChange);
}

void Application::registerForRemoteNotifications() {
  // The posted answer must not keep the application alive, so it holds a weak reference and gives
  // up if the application is gone or terminated by then. The token is copied now: one provided
  // later counts only for the next registration.
  std::weak_ptr<Application> self = weak_from_this();
  std::optional<std::string> token = pushToken_;
  auto answer = [self, token] {
    auto app = self.lock();
    if (!app || app->state_ == State::Terminated) return;
    if (token) {
      app->delegate_->didRegisterForRemoteNotifications(*token);
    } else {
      app->delegate_->didFailToRegisterForRemoteNotifications(kNoPushService,
                                                              "no push notification service on this device");
    }
  };
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  // With no main loop, or one that does not take the task, the delegate is answered before this
  // call returns.
  if (!loop || !loop->post(answer)) answer();
}

const char* toString(Application::State state) {
  switch (state) {
    case Application::State::NotRunning:
      return "not running";
    case Application::State::Inactive:
      return "inactive";
    case Application::State::Active:
      return "active";
    case Application::State::Background:
      return "background";
    case Application::State::Terminated:
      return "terminated";
  }
  // Reached only by a value outside the enum, since each state returns above.
  return "?";
}

}  // namespace platform
