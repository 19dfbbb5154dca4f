/*
 * Drives an Application through its life cycle and checks the exact order of delegate calls and
 * notifications, then checks how network reachability is derived and overridden. The fixture joins
 * a recording delegate, a private notification center and a main loop on a virtual clock, so
 * delegate calls and notifications land in one ordered log. A test calls a driver method on the
 * application, then drains that log with take() and compares it with the expected strings. Timed
 * behaviour depends on advancing the virtual clock, and answers that come later need the loop to
 * run. The reachability tests use no fixture: one parses route tables given as text, the other
 * changes process-wide state and has to undo it.
 */
#include "platform/Application.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/LocalNotifications.h"
#include "platform/MainLoop.h"
#include "platform/Reachability.h"
#include "support/patience.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {


// Records every delegate call, and every notification of the application
// (through the test's own observers), into one log.
class RecordingDelegate : public ApplicationDelegate {
 public:
  // Public because the fixture's observers append notification names here too; a single vector is
  // what makes the order between calls and notifications comparable.
  std::vector<std::string> log;
  bool launchAnswer = true;
  std::string token;
  // Zero means no failure reported yet, and the registration test waits for it to change.
  int failure = 0;

  bool didFinishLaunching(const LaunchOptions& options) override {
    std::string what = "launch";
    if (options.url) what += " url=" + *options.url + " from=" + options.sourceApplication;
    // at() throws when the payload has no "event" key, so a payload sent through this delegate
    // must carry one.
    if (options.remoteNotification) what += " push=" + options.remoteNotification->at("event");
    log.push_back(what);
    return launchAnswer;
  }
  void didBecomeActive() override { log.push_back("active"); }
  void willResignActive() override { log.push_back("resign"); }
  void didEnterBackground() override { log.push_back("background"); }
  void willEnterForeground() override { log.push_back("foreground"); }
  void willTerminate() override { log.push_back("terminate"); }
  void didReceiveMemoryWarning() override { log.push_back("memory"); }
  bool openUrl(const std::string& url, const std::string&) override {
    log.push_back("open " + url);
    return true;
  }
  void didReceiveLocalNotification(const LocalNotification& n) override { log.push_back("local " + n.alertBody); }
  void didReceiveRemoteNotification(const UserInfo& payload) override {
    log.push_back("push " + payload.at("event"));
  }
  // The token and the failure code are stored instead of logged, so registration adds nothing to
  // what take() returns.
  void didRegisterForRemoteNotifications(const std::string& t) override { token = t; }
  void didFailToRegisterForRemoteNotifications(int code, const std::string&) override { failure = code; }
};

class ApplicationTest : public ::testing::Test {
 protected:
  ApplicationTest() {
    // Passing app_.get() ties the observers to this application. Other applications may post to
    // the same center_, as the cases of the outside-events test do, without their names showing up
    // in this delegate's log.
    for (const char* name : {kApplicationDidFinishLaunching, kApplicationDidBecomeActive, kApplicationWillResignActive,
                             kApplicationDidEnterBackground, kApplicationWillEnterForeground, kApplicationWillTerminate,
                             kApplicationDidReceiveMemoryWarning, kDeviceOrientationDidChange}) {
      center_->observeUnowned(name, app_.get(), [this](const Notification& n) { delegate_->log.push_back(n.name); });
    }
  }
  // The log since the last call.
  std::vector<std::string> take() {
    // Swapping with an empty vector hands over the entries and clears the log in one step, so a
    // later comparison sees only what happened after this call.
    std::vector<std::string> taken;
    taken.swap(delegate_->log);
    return taken;
  }

  // Declaration order matters from here on: members are initialised top to bottom, and app_ is
  // built from delegate_ and center_, so it has to stay below them.
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(std::make_shared<VirtualClock>());
  std::shared_ptr<NotificationCenter> center_ = NotificationCenter::create();
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<Application> app_ = Application::create(delegate_, center_);
};

using Strings = std::vector<std::string>;

TEST_F(ApplicationTest, DriversGiveThePlatformsOrderOfCallsAndNotifications) {
  struct Step {
    const char* driver;
    Strings expected;
    Application::State after;
  };
  // The rows form one continuous run on the same app_, so each starts in the state the row above
  // left. The first "home" goes from Active to Background with four entries; the second finds the
  // application there already and expects none. After "terminate" even "reopen" has no effect.
  const Step steps[] = {
      {"launch", {"launch", "ApplicationDidFinishLaunching", "active", "ApplicationDidBecomeActive"},
       Application::State::Active},
      {"reopen", {}, Application::State::Active},
      {"memory", {"memory", "ApplicationDidReceiveMemoryWarning"}, Application::State::Active},
      {"home", {"resign", "ApplicationWillResignActive", "background", "ApplicationDidEnterBackground"},
       Application::State::Background},
      {"home", {}, Application::State::Background},
      {"reopen", {"foreground", "ApplicationWillEnterForeground", "active", "ApplicationDidBecomeActive"},
       Application::State::Active},
      {"launch", {}, Application::State::Active},
      {"terminate", {"resign", "ApplicationWillResignActive", "terminate", "ApplicationWillTerminate"},
       Application::State::Terminated},
      {"reopen", {}, Application::State::Terminated},
  };
  for (const Step& step : steps) {
    const std::string driver = step.driver;
    if (driver == "launch") app_->launch();
    if (driver == "reopen") app_->reopen();
    if (driver == "home") app_->pressHome();
    if (driver == "memory") app_->memoryWarning();
    if (driver == "terminate") app_->terminate();
    // Draining the log here also keeps one step's entries out of the next comparison.
    EXPECT_EQ(take(), step.expected) << driver;
    EXPECT_EQ(app_->state(), step.after) << driver << ": " << toString(app_->state());
  }
}

TEST_F(ApplicationTest, EventsFromOutsideLaunchOrBringTheApplicationForward) {
  struct Case {
    const char* name;
    bool launchedFirst;
    bool inBackground;
    Strings expected;
  };
  // The URL is opened before the application becomes active. A stopped application sees it twice,
  // in the launch options and then as an open call; a background one gets it between coming to the
  // foreground and becoming active; an active one gets the open call alone.
  const Case cases[] = {
      {"file opens a stopped app", false, false,
       {"launch url=file:///in/a.pdf from=mail", "ApplicationDidFinishLaunching", "open file:///in/a.pdf", "active",
        "ApplicationDidBecomeActive"}},
      {"file opens a background app", true, true,
       {"foreground", "ApplicationWillEnterForeground", "open file:///in/a.pdf", "active",
        "ApplicationDidBecomeActive"}},
      {"file reaches an active app", true, false, {"open file:///in/a.pdf"}},
  };
  for (const Case& c : cases) {
    auto delegate = std::make_shared<RecordingDelegate>();
    auto app = Application::create(delegate, center_);
    for (const char* name : {kApplicationDidFinishLaunching, kApplicationDidBecomeActive,
                             kApplicationWillEnterForeground}) {
      // The delegate is captured by value, since center_ outlives this loop iteration and a
      // reference to the local would dangle in an observer it still held.
      center_->observeUnowned(name, app.get(), [delegate](const Notification& n) { delegate->log.push_back(n.name); });
    }
    if (c.launchedFirst) app->launch();
    if (c.inBackground) app->pressHome();
    // Drops the entries of the setup calls above, so the expected list covers openUrl alone.
    delegate->log.clear();
    EXPECT_TRUE(app->openUrl("file:///in/a.pdf", "mail"));
    EXPECT_EQ(delegate->log, c.expected) << c.name;
    EXPECT_EQ(app->state(), Application::State::Active) << c.name;
  }
  // A push payload that launches the application arrives in its options.
  app_->receiveRemoteNotification({{"event", "42"}});
  // app_ was untouched by the cases above, so this payload launches it. Unlike a file, the payload
  // is not delivered a second time: there is no "push 42" entry after the launch.
  EXPECT_EQ(take(), (Strings{"launch push=42", "ApplicationDidFinishLaunching", "active", "ApplicationDidBecomeActive"}));
  app_->receiveRemoteNotification({{"event", "43"}});
  EXPECT_EQ(take(), Strings{"push 43"});
}

TEST_F(ApplicationTest, PushRegistrationFailsWithoutAServiceAndTakesAnyTokenGiven) {
  app_->launch();
  app_->registerForRemoteNotifications();
  EXPECT_EQ(delegate_->failure, 0);  // the answer comes later, as a service's would
  EXPECT_TRUE(loop_->runUntil([&] { return delegate_->failure != 0; }, kPatienceSeconds));
  EXPECT_EQ(delegate_->failure, Application::kNoPushService);
  // Tokens are raw bytes: the explicit lengths keep zero bytes intact, and three zeros still
  // differ from an empty token. Each value differs from the one before it, so the wait below
  // cannot be satisfied by an earlier answer.
  for (const std::string& token : {std::string("\x01\x02", 2), std::string(64, '\xab'), std::string(3, '\0')}) {
    app_->providePushToken(token);
    app_->registerForRemoteNotifications();
    EXPECT_TRUE(loop_->runUntil([&] { return delegate_->token == token; }, kPatienceSeconds)) << token.size();
  }
}

TEST_F(ApplicationTest, LocalNotificationsReachTheDelegateWhenActiveAndAreShownOtherwise) {
  // The unchecked cast is valid only because the fixture creates loop_ with a VirtualClock.
  auto clock = std::static_pointer_cast<VirtualClock>(loop_->clockHandle());
  app_->launch();
  take();
  LocalNotifications notifications(app_);
  LocalNotification done{"Upload finished", "Uploads", 1, clock->wallTime() + 10, {}};
  // Presenting delivers at once, although the fire time is still 10 seconds away.
  notifications.present(done);
  EXPECT_EQ(take(), Strings{"local Upload finished"});
  notifications.schedule(done);
  // After 9 of the 10 seconds the notification is still pending; the one second added below
  // reaches the fire time exactly. By then the application is in the background, so the delegate
  // hears nothing and the notification is listed as delivered instead.
  clock->advance(9);
  EXPECT_EQ(notifications.scheduled().size(), 1u);
  app_->pressHome();
  take();
  clock->advance(1);
  EXPECT_TRUE(notifications.scheduled().empty());
  EXPECT_EQ(take(), Strings{});
  ASSERT_EQ(app_->deliveredNotifications().size(), 1u);
  EXPECT_EQ(app_->badgeNumber(), 1);
  app_->openLocalNotification(app_->deliveredNotifications().front());
  EXPECT_EQ(take(), (Strings{"foreground", "ApplicationWillEnterForeground", "local Upload finished", "active",
                             "ApplicationDidBecomeActive"}));
  // The clock now stands exactly at this fire time and the application is active again, so a
  // delivery would be logged. The empty log at the end shows that neither scheduling nor the later
  // advance delivered it once it was cancelled.
  notifications.schedule(done);
  notifications.cancelAll();
  clock->advance(100);
  EXPECT_EQ(take(), Strings{});
}

TEST_F(ApplicationTest, DeviceStateAndItsChangeNotification) {
  app_->launch();
  take();
  // Six calls give three notifications: 3, 4 and 1 are changes, while the repeated 3 and the
  // values 0 and 5 count for nothing.
  for (int orientation : {3, 3, 0, 5, 4, 1}) app_->setOrientation(orientation);
  EXPECT_EQ(take(), Strings(3, kDeviceOrientationDidChange));
  EXPECT_EQ(app_->orientation(), Application::kPortrait);
  app_->setStatusBarHidden(true);
  EXPECT_TRUE(app_->statusBarHidden());
  app_->openInBrowser("http://127.0.0.1/help");
  app_->openInBrowser("http://127.0.0.1/terms");
  EXPECT_EQ(app_->openedInBrowser(), (Strings{"http://127.0.0.1/help", "http://127.0.0.1/terms"}));
}

TEST(ReachabilityTest, WiFiWhenADefaultRouteLeavesThroughAnInterfaceOtherThanLoopback) {
  const std::string header = "Iface\tDestination\tGateway \tFlags\tRefCnt\tUse\tMetric\tMask\t\tMTU\tWindow\tIRTT\n";
  struct Case {
    const char* name;
    std::string rows;
    Reachability::Status expected;
  };
  // A row counts when its destination is all zeros, its interface is not lo and the lowest flag
  // bit, which marks a route as up, is set. Flags 0003 have that bit and 0002 do not, so the wlan0
  // row fails on it alone.
  const Case cases[] = {
      {"default via eth0", "eth0\t00000000\t0101A8C0\t0003\t0\t0\t0\t00000000\t0\t0\t0\n",
       Reachability::Status::ViaWiFi},
      {"only a subnet", "eth0\t0001A8C0\t00000000\t0001\t0\t0\t0\t00FFFFFF\t0\t0\t0\n",
       Reachability::Status::NotReachable},
      {"default via loopback", "lo\t00000000\t00000000\t0001\t0\t0\t0\t00000000\t0\t0\t0\n",
       Reachability::Status::NotReachable},
      {"default route down", "wlan0\t00000000\t0101A8C0\t0002\t0\t0\t0\t00000000\t0\t0\t0\n",
       Reachability::Status::NotReachable},
      {"no routes", "", Reachability::Status::NotReachable},
  };
  for (const Case& c : cases) EXPECT_EQ(Reachability::fromRouteTable(header + c.rows), c.expected) << c.name;
}

TEST(ReachabilityTest, ASetStatusWinsAndItsChangeIsNotified) {
  auto loop = MainLoop::create();
  // Read before any status is set, because the expected count depends on the machine: with a
  // default route there are 1 + 1 + 1 = 3 changes, without one 0 + 1 + 1 = 2.
  const Reachability::Status host = Reachability::status();
  int changes = 0;
  auto token = NotificationCenter::shared()->observeUnowned(kReachabilityChanged, nullptr,
                                                            [&](const Notification&) { ++changes; });
  Reachability::set(Reachability::Status::NotReachable);
  Reachability::set(Reachability::Status::ViaWWAN);
  Reachability::set(Reachability::Status::ViaWWAN);
  EXPECT_EQ(Reachability::status(), Reachability::Status::ViaWWAN);
  // An empty optional lifts the set status, so later tests in this process get the host's own
  // answer again.
  Reachability::set(std::nullopt);
  // The shared center outlives this test and the observer holds a reference to the local counter,
  // so it has to be removed before the function returns.
  NotificationCenter::shared()->remove(token);
  // Changes: to NotReachable (unless the host has no route), to WWAN, back
  // to the host's answer; the repeated WWAN is none.
  EXPECT_EQ(changes, (host != Reachability::Status::NotReachable ? 1 : 0) + 1 + 1);
}

}  // namespace
}  // namespace platform
