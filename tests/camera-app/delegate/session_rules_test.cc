// The camera application's session rules: one login per return from the
// background, replies of an ended session dropped, the recording-status
// checks and their failures, the communication-problem alert and its
// "Retry" with a new bridge, the bridge's hand-over to the main thread, and
// a push payload that launched the application.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "platform/Reachability.h"
#include "delegate_fixture.h"

namespace {

// Status checks that reached the service.
std::size_t statusChecks(CameraAppTest& test, testsupport::ServiceServer& service) {
  (void)test;
  std::size_t n = 0;
  // The full path is compared, so a request to another path that requestsTo may also return does
  // not disturb the exact counts made below.
  for (const auto& r : service.requestsTo("/kv/ld/status"))
    if (r.path == "/app/kv/ld/status") ++n;
  return n;
}

// Both events of a return could each start a login. Doubled work would show as a third check, a
// third camera list, a third controller or a third bridge, so each is counted after time has been
// given for stragglers.
TEST_F(CameraAppTest, AReturnFromTheBackgroundLogsInOnceWithOneScreenAndOneTimer) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  ASSERT_EQ(requestsExactly("/kv/user/check").size(), 1u);

  ASSERT_TRUE(ui().home());
  // The timer and the bridge must be gone as soon as the application is in the background, so
  // nothing is waited for here.
  EXPECT_FALSE(delegate_->statusTimerRunning());
  EXPECT_EQ(delegate_->decoder(), nullptr);
  // Entering the foreground and becoming active both come.
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitForCameraScreen());
  // Any second login would have been sent by now; let its reply come too.
  ui().advance(1);
  ASSERT_TRUE(waitFor([&] { return appCameraLists() >= 2; }, "the second camera list"));
  ui().advance(1);
  // One check from the launch and one from the return.
  EXPECT_EQ(requestsExactly("/kv/user/check").size(), 2u);
  EXPECT_EQ(appCameraLists(), 2u);
  EXPECT_EQ(delegate_->navigationController()->viewControllers().size(), 2u);
  EXPECT_EQ(bridges_.size(), 2u);
  // The fixture holds the bridge weakly, so expired proves that no owner in the application kept
  // it alive.
  EXPECT_TRUE(bridges_[0].bridge.expired()) << "the suspension dropped the first bridge";

  const std::size_t before = statusChecks(*this, service());
  ui().advance(KorvistaAppDelegate::kRecordingStatusInterval);
  ASSERT_TRUE(waitFor([&] { return statusChecks(*this, service()) > before; }, "a status check"));
  ui().advance(1);
  // Two timers left running would both fire within the interval and give before + 2.
  EXPECT_EQ(statusChecks(*this, service()), before + 1) << "one timer";
}

// The suspension falls between the login request and its reply. That reply belongs to a session
// that has ended and must start nothing, while the next return has to log in as usual.
TEST_F(CameraAppTest, ALoginReplyAfterTheSuspensionIsDropped) {
  rememberLogin();
  testsupport::ServiceFault slow;
  slow.path = "/kv/user/check";
  // Network time is real while timers are virtual, so this delay passes during the waits and not
  // by advance.
  slow.delayMs = 600;
  // Only the first check is slowed; the one after the return is answered at once.
  slow.times = 1;
  ASSERT_TRUE(service().addFault(slow));
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitFor([&] { return waitingShown(); }, "the waiting view"));
  ASSERT_TRUE(ui().home());
  // The reply arrives while the application is in the background.
  ASSERT_TRUE(waitFor([&] { return !requestsExactly("/kv/user/check").empty(); }, "the check logged"));
  // The log line is written once the reply was handled. Without this wait the checks that nothing
  // happened could pass merely because the reply had not come yet.
  ASSERT_TRUE(waitFor([&] { return repliesHandled("/kv/user/check") == 1; }, "the late reply delivered"));
  EXPECT_TRUE(log_.contains("AppDelegate: reply of an earlier session dropped"));
  ui().advance(1);
  EXPECT_EQ(appCameraLists(), 0u);
  EXPECT_TRUE(bridges_.empty());
  EXPECT_EQ(shownCameraScreen(), nullptr);
  EXPECT_FALSE(delegate_->statusTimerRunning());

  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitForCameraScreen());
  EXPECT_EQ(requestsExactly("/kv/user/check").size(), 2u);
  EXPECT_EQ(delegate_->navigationController()->viewControllers().size(), 2u);
  // The dropped login made no bridge, so the only one comes from the return.
  EXPECT_EQ(bridges_.size(), 1u);
}

// Here the login itself is answered in time and only the camera list that follows it is late, so
// the cookie is already kept when the session ends.
TEST_F(CameraAppTest, ACameraListOfTheFormsLoginAfterTheSuspensionIsDropped) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitFor([&] { return shownLogin() != nullptr; }, "the login screen"));
  testsupport::ServiceFault slow;
  slow.path = "/kv/ld";
  slow.method = "GET";
  slow.delayMs = 600;
  slow.times = 1;
  ASSERT_TRUE(service().addFault(slow));
  ASSERT_NO_FATAL_FAILURE(logIn(kUser, kPassword, true));
  // The list must have been asked for before the suspension, otherwise there would be no late
  // reply to drop.
  ASSERT_TRUE(waitFor([&] { return appCameraLists() == 1; }, "the form's camera list asked for"));
  ASSERT_TRUE(ui().home());
  // At least one, because the text also matches the log lines of longer paths such as
  // /kv/ld/status.
  ASSERT_TRUE(waitFor([&] { return repliesHandled("/kv/ld") >= 1; }, "the late list delivered"));
  ui().advance(1);
  EXPECT_TRUE(bridges_.empty());
  EXPECT_EQ(shownCameraScreen(), nullptr);
  EXPECT_FALSE(delegate_->statusTimerRunning());

  // The login went through before: the return logs in with its cookie,
  // the waiting view in sight.
  ASSERT_TRUE(ui().reopen());
  EXPECT_EQ(root(), delegate_->navigationController());
  EXPECT_TRUE(waitingShown());
  ASSERT_TRUE(waitForCameraScreen());
  // The form logged in through /kv/user/authenticate, so this single check is the one made by the
  // return.
  EXPECT_EQ(requestsExactly("/kv/user/check").size(), 1u);
  EXPECT_EQ(delegate_->navigationController()->viewControllers().size(), 2u);
  EXPECT_EQ(bridges_.size(), 1u);
}

// Runs the failure count through 1, 2, 3, 0, 1, 2, 3 and then a 4th failure. Six failures in total
// raise no alert, which shows that only failures in a row count.
TEST_F(CameraAppTest, FourFailedStatusChecksInARowRaiseTheAlertAndRetryBringsPicturesBack) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  // Pictures must be flowing first, so that the Retry part can speak of bringing them back.
  ASSERT_TRUE(waitFor([&] { return shownCameraScreen()->pictures() > 0; }, "a first picture"));

  testsupport::ServiceFault down;
  down.path = "/kv/ld/status";
  down.drop = true;
  ASSERT_TRUE(service().addFault(down));
  // One check every interval; failures 1..3 are tolerated, a success clears
  // the count, and only the 4th failure in a row ends the session.
  const auto check = [&](bool failing, int failuresAfter) {
    const std::size_t before = statusChecks(*this, service());
    if (!failing) {
      // The fault is lifted for this one check and put back afterwards, so the caller's next check
      // fails again.
      ASSERT_TRUE(service().clearFaults());
    }
    ui().advance(KorvistaAppDelegate::kRecordingStatusInterval);
    ASSERT_TRUE(waitFor([&] { return statusChecks(*this, service()) > before; }, "a status check"));
    // The alert is accepted in place of the count, so the wait does not depend on the count still
    // standing at 4 once the session has ended.
    ASSERT_TRUE(waitFor([&] { return delegate_->statusFailures() == failuresAfter || !alertTitle().empty(); },
                        "the failure counted"));
    if (!failing) {
      ASSERT_TRUE(service().addFault(down));
    }
  };
  for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(check(true, i));
  ASSERT_NO_FATAL_FAILURE(check(false, 0));
  for (int i = 1; i <= 3; ++i) ASSERT_NO_FATAL_FAILURE(check(true, i));
  EXPECT_EQ(alertTitle(), "");
  EXPECT_TRUE(delegate_->statusTimerRunning());
  // Tolerated failures leave the first bridge working; it is neither dropped nor replaced.
  ASSERT_EQ(bridges_.size(), 1u);
  EXPECT_FALSE(bridges_[0].bridge.expired());

  ASSERT_NO_FATAL_FAILURE(check(true, 4));
  ASSERT_TRUE(waitFor([&] { return alertTitle() == cameraText("Communication_error_title"); }, "the alert"));
  EXPECT_FALSE(delegate_->statusTimerRunning());
  EXPECT_EQ(delegate_->decoder(), nullptr);
  EXPECT_TRUE(bridges_[0].bridge.expired()) << "the disconnected bridge is dropped";
  EXPECT_TRUE(shownCameraScreen()->unloaded());
  // No further check while the alert is up.
  const std::size_t checksAtAlert = statusChecks(*this, service());
  // Three intervals would bring three checks if the timer were still alive, and the further second
  // lets a request already sent reach the service.
  ui().advance(3 * KorvistaAppDelegate::kRecordingStatusInterval);
  ui().advance(1);
  EXPECT_EQ(statusChecks(*this, service()), checksAtAlert);

  // The service has to be well again before the tap, or the new session would start collecting
  // failures.
  ASSERT_TRUE(service().clearFaults());
  const std::size_t checksBefore = requestsExactly("/kv/user/check").size();
  ASSERT_TRUE(ui().tapAlertButton(cameraText("Retry"))) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return bridges_.size() == 2; }, "a new bridge"));
  // Retry is a full login with the cookie, not just a reconnect with the old session.
  EXPECT_EQ(requestsExactly("/kv/user/check").size(), checksBefore + 1);
  ASSERT_TRUE(waitForCameraScreen());
  EXPECT_EQ(bridges_[1].sessionId, kLoginSession);
  const auto screen = shownCameraScreen();
  ASSERT_TRUE(waitFor([&] { return screen->pictures() > 0; }, "pictures again"));
  ASSERT_TRUE(delegate_->cameraObject()->lastImage());
  // The new session starts counting from zero; a count left at 4 would leave it no tolerance.
  EXPECT_EQ(delegate_->statusFailures(), 0);
  EXPECT_TRUE(delegate_->statusTimerRunning());
}

// Feeds replies straight to the delegate, since only their reading matters. A null member means
// unchanged and an absent "recording" means off.
TEST_F(CameraAppTest, StatusRepliesUpdateOnlyWhatTheyName) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  const auto hall = delegate_->camera(kHall);
  const auto garden = delegate_->camera(kGarden);
  ASSERT_TRUE(hall && garden);
  // Both on first, then a reply that leaves the hall's recording alone,
  // turns its light off and the garden's recording off (absent member).
  delegate_->getRecordingStatusResult(platform::Value::parse(
      R"({"12": {"recording": true, "illumination": true}, "13": {"recording": true, "illumination": true}})"));
  // Everything checked below for being switched off has to be on first.
  ASSERT_TRUE(hall->recordingStatus() && hall->illuminationOn() && garden->recordingStatus());
  delegate_->getRecordingStatusResult(platform::Value::parse(
      R"({"12": {"recording": null, "illumination": false}, "13": {"illumination": null}, "x": 5, "99": {},
          "013x": {"recording": false}})"));
  // The hall's "recording" was null, so it stays on, while the garden's was absent and goes off.
  // The garden's light was null and stays on.
  EXPECT_TRUE(hall->recordingStatus());
  EXPECT_FALSE(hall->illuminationOn());
  EXPECT_FALSE(garden->recordingStatus());
  EXPECT_TRUE(garden->illuminationOn());
  // Keys that name no listed camera are passed over and do not make the reply count as a failed
  // check.
  EXPECT_EQ(delegate_->statusFailures(), 0);
}

TEST_F(CameraAppTest, MiniaturesFromTheClientThreadReachTheirTileOnMain) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  const auto garden = delegate_->camera(kGarden);
  ASSERT_TRUE(garden);
  // The test's own thread drives the main loop through ui(), so its id is the one the tile must be
  // called on.
  const std::thread::id mainThread = std::this_thread::get_id();
  int tiles = 0;
  bool offMain = false;
  garden->miniatureView = [&](const platform::Image&) {
    ++tiles;
    offMain = offMain || std::this_thread::get_id() != mainThread;
  };
  const std::string jpeg = testsupport::CameraServer::frame(true, 0);
  ASSERT_FALSE(jpeg.empty());
  std::thread client([&] {
    delegate_->setMiniature(jpeg, kGarden);
    delegate_->setMiniature(jpeg, 4711);  // no such camera
    delegate_->setMiniature("not a picture", kGarden);
  });
  // Joined before the loop runs again: all three calls have returned by then, so a tile already
  // counted must have been called on the client's thread.
  client.join();
  EXPECT_EQ(tiles, 0) << "handed over, not run on the client's thread";
  ASSERT_TRUE(waitFor([&] { return tiles > 0; }, "the tile's picture"));
  ui().advance(0.1);
  // Of the three calls only the first counts: the second names an unknown camera and the third is
  // no picture.
  EXPECT_EQ(tiles, 1);
  EXPECT_FALSE(offMain);
}

// The payload belongs to the launch, so a later return to the same application must not open its
// event again.
TEST_F(CameraAppTest, ALaunchPayloadIsOpenedOnce) {
  rememberLogin();
  platform::LaunchOptions options;
  options.remoteNotification = platform::UserInfo{{"eventid", "501"}, {"cameraid", "12"}};
  ASSERT_NO_FATAL_FAILURE(launch(options));
  ASSERT_TRUE(waitForCameraScreen());
  ASSERT_TRUE(waitFor([&] { return repliesHandled("/kv/event/501") == 1; }, "the payload's event"));
  // Taken as a baseline: growth beyond it shows that the session after the return got as far as
  // the camera screen.
  const std::size_t messages = requestsExactly("/kv/messages").size();
  EXPECT_GE(messages, 1u);

  ASSERT_TRUE(ui().home());
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitFor([&] { return requestsExactly("/kv/messages").size() > messages; }, "the camera screen again"));
  ui().advance(1);
  // Still the single request from the launch, even though a second session has come up.
  EXPECT_EQ(requestsExactly("/kv/event/501").size(), 1u);
}

// The running account must outlive a login whose camera list cannot be used.
TEST_F(CameraAppTest, AFailedCameraListAfterALoginFromTheSettingsKeepsTheAccount) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  // The settings list pushes the login form over the camera screen.
  const auto form = AccountView::create(std::weak_ptr<AccountNavigator>(delegate_), false);
  delegate_->navigationController()->pushViewController(form, false);
  ui().advance(0.5);
  testsupport::ServiceFault failed;
  failed.path = "/kv/ld";
  failed.method = "GET";
  failed.replaceBody = true;
  // Every list from now on: the camera client asks for its own too.
  failed.body = R"({"status": "ERROR"})";
  ASSERT_TRUE(service().addFault(failed));
  ASSERT_TRUE(ui().tap(form->passwordTextField())) << ui().lastFailure();
  // Only the password is typed; the user name has to be in the form already.
  ASSERT_TRUE(ui().type(kPassword)) << ui().lastFailure();
  ASSERT_TRUE(ui().tapBarItem(cameraText("Save"))) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return alertTitle() == cameraText("Communication_error_title"); }, "the alert"));
  // The failed reply must not empty the list: both cameras and the current one stay as the first
  // login left them.
  EXPECT_EQ(delegate_->camerasOrdered().size(), 2u);
  ASSERT_TRUE(delegate_->cameraObject());
  EXPECT_EQ(delegate_->cameraObject()->cameraname(), "Hall camera");
}

}  // namespace

namespace {

// Which camera the camera screen starts with, from "currentcamera".
struct CurrentCase {
  const char* name;
  int64_t stored;  // -1: none stored
  const char* title;
};

class CurrentCameraTest : public CameraAppTest, public ::testing::WithParamInterface<CurrentCase> {};

TEST_P(CurrentCameraTest, TheStoredCameraOrElseTheFirstListed) {
  rememberLogin();
  // Written before the launch, because the choice is made when the login's camera list arrives.
  if (GetParam().stored >= 0) defaults()->setInt(KorvistaAppDelegate::kCurrentCameraKey, GetParam().stored);
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  EXPECT_EQ(shownCameraScreen()->title(), GetParam().title);
  ASSERT_TRUE(delegate_->cameraObject());
  // The title alone could be right while the delegate holds another camera, so both are compared.
  EXPECT_EQ(delegate_->cameraObject()->cameraname(), GetParam().title);
}

// The service lists 12 and 13. A stored 13 picks the garden, while 99 matches neither and falls
// back to the first, as if nothing were stored.
INSTANTIATE_TEST_SUITE_P(Stored, CurrentCameraTest,
                         ::testing::Values(CurrentCase{"None", -1, "Hall camera"},
                                           CurrentCase{"Second", 13, "Garden camera"},
                                           CurrentCase{"NoLongerListed", 99, "Hall camera"}),
                         [](const ::testing::TestParamInfo<CurrentCase>& info) { return std::string(info.param.name); });

TEST_F(CameraAppTest, SelectingACameraMakesItCurrentAndIsRemembered) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  std::vector<const void*> changes;
  // The senders are kept as bare addresses, only to be compared with the camera object below.
  const auto token = center_->observeUnowned(kCurrentCameraChange, nullptr,
                                             [&](const platform::Notification& n) { changes.push_back(n.sender); });
  delegate_->selectCamera(kGarden);
  delegate_->selectCamera(kGarden);  // already current: nothing
  delegate_->selectCamera(4711);     // unknown: nothing
  // Removed here so that the landscape switches further down do not add to the list.
  center_->remove(token);
  ASSERT_EQ(changes.size(), 1u);
  EXPECT_EQ(changes[0], delegate_->camera(kGarden).get());
  EXPECT_EQ(shownCameraScreen()->title(), "Garden camera");
  EXPECT_EQ(defaults()->getInt(KorvistaAppDelegate::kCurrentCameraKey), std::optional<int64_t>(kGarden));

  // Landscape: several cameras at once, then the hall's alone.
  EXPECT_FALSE(delegate_->isLandscapeDisplayModeMultiple());
  delegate_->switchLandscapeDisplayMode(true, delegate_->camera(kHall));
  EXPECT_TRUE(delegate_->isLandscapeDisplayModeMultiple());
  // Showing several cameras leaves the current one alone, although the hall was passed along.
  EXPECT_EQ(delegate_->cameraObject(), delegate_->camera(kGarden));
  delegate_->switchLandscapeDisplayMode(false, delegate_->camera(kHall));
  // The single-camera mode is stored as 1.
  EXPECT_EQ(defaults()->getInt(KorvistaAppDelegate::kLandscapeDisplayModeKey), std::optional<int64_t>(1));
  EXPECT_EQ(delegate_->cameraObject(), delegate_->camera(kHall));
  EXPECT_EQ(shownCameraScreen()->title(), "Hall camera");

  // The next session starts where the user left.
  ASSERT_TRUE(ui().home());
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitForCameraScreen());
  // selectCamera stored 13. The landscape switch made the hall current for that session without
  // replacing the stored choice, so the garden returns.
  EXPECT_EQ(shownCameraScreen()->title(), "Garden camera");
}

}  // namespace

namespace {

// Usage goes to one of two pairs of counters by the route in force when it is added. Session
// values end with the session, while totals last across suspensions and relaunches.
TEST_F(CameraAppTest, UsageCountsByRouteAndTheSessionStartsAtZeroAtEachLogin) {
  rememberLogin();
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_TRUE(waitForCameraScreen());
  ASSERT_TRUE(delegate_->decoder());
  // The bridge's own ticks count whatever it moved so far; from here on
  // only the test's are added.
  const UsageCounters& counters = delegate_->counters();
  const int32_t wifi0 = counters.sessionKBytesCounter(), gsm0 = counters.sessionKBytesCounterGSM();
  const int32_t totalWifi0 = counters.totalKBytesCounter(), totalGsm0 = counters.totalKBytesCounterGSM();
  // The route is set just before each call: 2 must reach only the GSM pair and 5 only the other.
  platform::Reachability::set(platform::Reachability::Status::ViaWWAN);
  static_cast<BridgeDelegate&>(*delegate_).addUsage(2);
  platform::Reachability::set(platform::Reachability::Status::ViaWiFi);
  static_cast<BridgeDelegate&>(*delegate_).addUsage(5);
  // The route is shared by the whole process, so the setting is taken back before it can affect
  // anything later.
  platform::Reachability::set(std::nullopt);
  EXPECT_EQ(counters.sessionKBytesCounterGSM(), gsm0 + 2);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), totalGsm0 + 2);
  EXPECT_EQ(counters.sessionKBytesCounter(), wifi0 + 5);
  EXPECT_EQ(counters.totalKBytesCounter(), totalWifi0 + 5);
  EXPECT_EQ(defaults()->getInt(UsageCounters::kTotalGsmKey), std::optional<int64_t>(totalGsm0 + 2));
  EXPECT_EQ(defaults()->getInt(UsageCounters::kTotalKey), std::optional<int64_t>(totalWifi0 + 5));

  // The suspension ends the bridge; the next login starts a new session.
  ASSERT_TRUE(ui().home());
  // Read after the suspension, when the bridge has ended and can add nothing more.
  const int32_t totalGsm = counters.totalKBytesCounterGSM(), totalWifi = counters.totalKBytesCounter();
  ASSERT_TRUE(ui().reopen());
  // Checked straight after the return, with no wait for the login's reply: the session counters
  // are cleared when the login starts.
  EXPECT_EQ(counters.sessionKBytesCounterAll(), 0);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), totalGsm);
  EXPECT_EQ(counters.totalKBytesCounter(), totalWifi);
  // And a relaunch reads the totals back.
  ASSERT_NO_FATAL_FAILURE(launch());
  // Asked from the new delegate, whose totals can only have come from the stored defaults.
  EXPECT_EQ(delegate_->counters().totalKBytesCounterGSM(), totalGsm);
  EXPECT_EQ(delegate_->counters().totalKBytesCounter(), totalWifi);
}

}  // namespace
