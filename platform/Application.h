#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileRefusal.h"
#include "platform/LocalNotification.h"
#include "platform/NotificationCenter.h"

namespace platform {

// What the application was launched with: a file or link handed over by
// another application, or the payload of the push notification the user
// opened.
struct LaunchOptions {
  std::optional<std::string> url;
  std::string sourceApplication;
  std::optional<UserInfo> remoteNotification;
  std::optional<LocalNotification> localNotification;
};

// The application's side of the life cycle; every call comes on the main
// thread. The defaults do nothing (launch succeeds, URLs are refused).
class ApplicationDelegate {
 public:
  virtual ~ApplicationDelegate() = default;
  virtual bool didFinishLaunching(const LaunchOptions& /*options*/) { return true; }
  virtual void didBecomeActive() {}
  virtual void willResignActive() {}
  virtual void didEnterBackground() {}
  virtual void willEnterForeground() {}
  virtual void willTerminate() {}
  virtual void didReceiveMemoryWarning() {}
  virtual bool openUrl(const std::string& /*url*/, const std::string& /*sourceApplication*/) { return false; }
  // A file handed over to be opened could not be had (too large, lost on
  // the way): the application may tell the user why.
  virtual void didFailToOpenFile(const FileRefusal& /*refusal*/) {}
  virtual void didReceiveLocalNotification(const LocalNotification& /*notification*/) {}
  virtual void didReceiveRemoteNotification(const UserInfo& /*payload*/) {}
  virtual void didRegisterForRemoteNotifications(const std::string& /*token*/) {}
  virtual void didFailToRegisterForRemoteNotifications(int /*code*/, const std::string& /*text*/) {}
};

// Names of the notifications the application posts on its center, with the
// application as sender, each right after the matching delegate call.
extern const char* const kApplicationDidFinishLaunching;
extern const char* const kApplicationDidBecomeActive;
extern const char* const kApplicationWillResignActive;
extern const char* const kApplicationDidEnterBackground;
extern const char* const kApplicationWillEnterForeground;
extern const char* const kApplicationWillTerminate;
extern const char* const kApplicationDidReceiveMemoryWarning;
extern const char* const kDeviceOrientationDidChange;

// The running application: its life-cycle state, driven by the device's
// events (the drivers below, which the device chrome and tests call on the
// main thread), and the device state the application sees.
//
// Invariants:
// - The delegate hears the platform's order: launch -> active; home: resign
//   -> background; reopen: foreground -> active; terminate: (resign when
//   active) -> terminate. A driver that does not fit the state does nothing
//   (reopen while active, home while in the background).
// - Each delegate call is followed by its notification on the center.
// - Push registration fails with kNoPushService unless a token was provided
//   (by a test or the device chrome); the answer comes in a later pass of
//   the main loop, as a service's would.
// - The application holds its delegate strongly, as the toolkit's does.
class Application : public std::enable_shared_from_this<Application> {
 public:
  enum class State { NotRunning, Inactive, Active, Background, Terminated };
  // Orientations, as the device reports them.
  enum Orientation { kPortrait = 1, kPortraitUpsideDown = 2, kLandscapeLeft = 3, kLandscapeRight = 4 };
  static constexpr int kNoPushService = 3010;

  // Makes the current application; the center defaults to the shared one.
  static std::shared_ptr<Application> create(std::shared_ptr<ApplicationDelegate> delegate,
                                             std::shared_ptr<NotificationCenter> center = nullptr);
  // The current application, or null.
  static std::shared_ptr<Application> current();

  // Drivers. launch gives the delegate's answer (false leaves it inactive).
  bool launch(const LaunchOptions& options = {});
  void pressHome();
  void reopen();
  void terminate();
  void memoryWarning();
  // Another application hands over a URL: launches or brings the
  // application forward as needed; gives the delegate's answer.
  bool openUrl(const std::string& url, const std::string& sourceApplication);
  // A file handed over could not be had: told to a running application.
  void failToOpenFile(const FileRefusal& refusal);
  // A push notification arrives (opened by the user when not active).
  void receiveRemoteNotification(const UserInfo& payload);
  // A local notification is due: delivered at once when active, otherwise
  // shown (see deliveredNotifications) with its badge applied.
  void deliverLocalNotification(const LocalNotification& notification);
  // The user opens a shown local notification.
  void openLocalNotification(const LocalNotification& notification);

  State state() const { return state_; }
  ApplicationDelegate& delegate() const { return *delegate_; }
  NotificationCenter& center() const { return *center_; }

  // Device state.
  int orientation() const { return orientation_; }
  // A valid orientation different from the present one posts
  // kDeviceOrientationDidChange; others are ignored.
  void setOrientation(int orientation);
  bool statusBarHidden() const { return statusBarHidden_; }
  void setStatusBarHidden(bool hidden) { statusBarHidden_ = hidden; }
  int badgeNumber() const { return badgeNumber_; }
  void setBadgeNumber(int number) { badgeNumber_ = number; }
  // The application asks the system to open a URL (in the browser): kept
  // in order, for the device chrome and tests.
  void openInBrowser(const std::string& url) { openedInBrowser_.push_back(url); }
  const std::vector<std::string>& openedInBrowser() const { return openedInBrowser_; }
  const std::vector<LocalNotification>& deliveredNotifications() const { return delivered_; }

  // Push registration.
  void registerForRemoteNotifications();
  // The token a later registration gets (any length); nullopt: no service.
  void providePushToken(std::optional<std::string> token) { pushToken_ = std::move(token); }

 private:
  Application(std::shared_ptr<ApplicationDelegate> delegate, std::shared_ptr<NotificationCenter> center);
  void notify(const char* name);
  // Not running -> inactive, with the delegate's launch call; its answer.
  bool finishLaunching(const LaunchOptions& options);
  // Brings the application forward for an event from outside: launches it
  // (with `launchOptions`) or brings it from the background, running
  // `deliver` before it becomes active (after launch only when
  // `deliverAfterLaunch`). False when it is gone or refused to launch.
  bool bringForward(const LaunchOptions& launchOptions, bool deliverAfterLaunch,
                    const std::function<void()>& deliver);
  void becomeActive();
  void resignIfActive();
  void enterForeground();

  const std::shared_ptr<ApplicationDelegate> delegate_;
  const std::shared_ptr<NotificationCenter> center_;
  State state_ = State::NotRunning;
  int orientation_ = kPortrait;
  bool statusBarHidden_ = false;
  int badgeNumber_ = 0;
  std::vector<std::string> openedInBrowser_;
  std::vector<LocalNotification> delivered_;
  std::optional<std::string> pushToken_;
};

const char* toString(Application::State state);

}  // namespace platform
