// The whole camera application with its live screen: the delegate shows
// the real CameraView over the real bridge to the simulated motion-JPEG
// cameras, and opens the settings, the usage, the event list and the
// viewer from it. What only the wiring can show: which screen a touch
// reaches, which requests it sends, and what the session leaves running
// when it ends.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "camera-app/delegate/delegate_fixture.h"
#include "camera-app/screens/CameraView.h"
#include "camera-app/screens/EventListView.h"
#include "camera-app/screens/ImageView.h"
#include "camera-app/screens/SetView.h"
#include "camera-app/screens/SettingsView.h"
#include "camera-app/screens/UsageView.h"
#include "platform/ui/AlertPresentation.h"

namespace {

// Two events of the hall camera, oldest first.
const char kEvents[] = R"([
  {"eventId":701,"lanDeviceId":12,"cameraName":"Hall camera","eventTrigger":"Alarm_motion",
   "dateEvent":"2016-01-02 10:00:00","dateStartRequested":null,"imageFileSize":900},
  {"eventId":702,"lanDeviceId":12,"cameraName":"Hall camera","eventTrigger":"Alarm_motion",
   "dateEvent":"2016-01-04 11:00:00","dateStartRequested":null,"imageFileSize":900}
])";

// Holds the scenario, the lookups of the shown screen and the counters the tests share. The
// counters read two sides: log_ tells what the app did, service() what arrived there.
class CameraAppWiringTest : public CameraAppTest {
 protected:
  CameraAppWiringTest() { makeCameraScreen_ = nullptr; }

  // The hall camera is the user's own, with the motion alarm on; both
  // cameras play events back.
  std::string scenarioText() const override {
    // No messages, so that no message alert stands over the live screen after a login.
    return withMessages("[]");
  }
  // Edits the base scenario rather than writing a new one. messages must be the text of a JSON
  // array; a base that does not parse gives an empty text.
  std::string withMessages(const char* messages) const {
    Json::Value s;
    Json::Reader reader;
    if (!reader.parse(scenario(), s)) return "";
    for (Json::Value& device : s["devices"]) {
      device["shared"] = false;
      device["motionDetection"] = true;
      device["product"]["name"] = "Lenscraft 360";
      device["product"]["features"]["ALARM"] = "ON";
      device["product"]["features"]["PLAYBACK"] = "ON";
    }
    Json::Value motion;
    motion["name"] = "motion_detection";
    motion["value"] = "ON";
    s["cameraSettings"]["12"]["name"] = "Hall camera";
    // Appended to the parameters of camera 12, which the settings test then finds as a switch that
    // is on.
    s["cameraSettings"]["12"]["lanDeviceParams"].append(motion);
    reader.parse(kEvents, s["events"]);
    reader.parse(messages, s["messages"]);
    return Json::FastWriter().write(s);
  }

  std::shared_ptr<CameraView> shownLiveScreen() const {
    // Null while another screen, such as the login, is the root, even if a navigation controller
    // already exists.
    if (!delegate_ || root() != delegate_->navigationController()) return nullptr;
    return std::dynamic_pointer_cast<CameraView>(delegate_->navigationController()->topViewController());
  }
  std::shared_ptr<platform::ViewController> top() const {
    return delegate_ ? delegate_->navigationController()->topViewController() : nullptr;
  }
  // Launches, logs in through the form and waits for the live screen.
  std::shared_ptr<CameraView> logInToLiveScreen() {
    // A fatal failure inside a helper only returns from that helper, so it is checked here and
    // passed on as null. Callers therefore assert the result before using it.
    launchAndLogIn(false);
    if (HasFatalFailure()) return nullptr;
    const auto screen = shownLiveScreen();
    EXPECT_TRUE(screen) << "the camera screen is the live one";
    return screen;
  }
  int countLines(const std::string& prefix) const {
    int n = 0;
    // rfind from position 0 matches only at the start of the line; the comparison adds 0 or 1.
    for (const std::string& line : log_.lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  std::size_t settingsPutsReceived(unsigned camera) {
    std::size_t n = 0;
    // Loading the settings uses the same path with another method, so only the PUTs are counted.
    for (const auto& r : service().requestsTo("/kv/ld/" + std::to_string(camera) + "/settings"))
      n += r.method == "PUT";
    return n;
  }
  // Miniature requests the service saw for the camera.
  int miniatureRequests(unsigned camera) {
    int n = 0;
    // The "&" ends the number, so that camera 12 does not match "lanDeviceId=120". It also means
    // the id must not be the last part of the query.
    for (const auto& r : service().requestsTo("/camera/snapshot"))
      n += r.query.find("lanDeviceId=" + std::to_string(camera) + "&") != std::string::npos;
    return n;
  }
};

// Two different pictures are needed: one alone could be a still, while changed bytes show that the
// stream keeps arriving.
TEST_F(CameraAppWiringTest, LoggingInShowsTheFirstCamerasLivePicture) {
  const auto screen = logInToLiveScreen();
  ASSERT_TRUE(screen);
  EXPECT_EQ(screen->title(), "Hall camera");
  ASSERT_TRUE(screen->cameraObject());
  EXPECT_EQ(screen->cameraObject()->cameraId(), kHall);
  ASSERT_TRUE(screen->portraitView());
  const auto picture = screen->portraitView()->imageView();
  ASSERT_TRUE(picture);
  ASSERT_TRUE(waitFor([&] { return picture->image().has_value(); }, "the hall camera's picture on screen"));
  // Kept as a copy, to compare with what the view shows later.
  const auto first = picture->image();
  // Checks for an image on each try before comparing, as the view may hold none at that moment.
  ASSERT_TRUE(waitFor([&] { return picture->image() && !(picture->image()->bytes() == first->bytes()); },
                      "a later picture in its place"));
  EXPECT_NE(delegate_->bridge(), nullptr);
}

// Follows one switch from the touch to the body of the PUT. The change must show in the camera
// object at once but leave the app only after the save delay, and only once.
TEST_F(CameraAppWiringTest, AMotionAlarmSwitchedInTheSettingsGoesOutAsOnePutThreeSecondsLater) {
  ASSERT_TRUE(logInToLiveScreen());
  ASSERT_TRUE(ui().tapBarItem(cameraText("Settings"))) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  const auto settings = std::dynamic_pointer_cast<SettingsView>(top());
  ASSERT_TRUE(settings) << "the settings list over the camera screen";
  const auto& rows = settings->cameraTableViewCells();
  int hallRow = -1;
  // The row is looked up by camera id, so the test does not depend on the order of the list.
  for (std::size_t i = 0; i < rows.size(); i++)
    if (rows[i]->cameraId() == kHall) hallRow = static_cast<int>(i);
  ASSERT_GE(hallRow, 0);
  // Counted before the tap, because replies from this path may have been handled earlier and would
  // satisfy the wait too soon.
  const int loads = repliesHandled("/kv/ld/12/settings");
  ASSERT_TRUE(ui().tapRow(settings->tableView(), {SettingsView::kCamerasSection, hallRow})) << ui().lastFailure();
  ASSERT_TRUE(waitFor([&] { return repliesHandled("/kv/ld/12/settings") > loads; }, "the camera's settings"));
  ui().advance(kTransitionSeconds);
  const auto setView = settings->setView();
  ASSERT_TRUE(setView);
  ASSERT_EQ(top(), setView);
  ASSERT_TRUE(setView->pirSwitch()->isOn());

  ASSERT_TRUE(ui().tap(setView->pirSwitch())) << ui().lastFailure();
  EXPECT_FALSE(delegate_->camera(kHall)->pirAlarm());
  // Stops just short of the delay, 2.9 s of the 3, where nothing may have been sent; the next 0.1
  // s brings the one PUT.
  ui().advance(CameraObject::kSaveDelaySeconds - 0.1);
  EXPECT_EQ(countLines("REST.send PUT "), 0);
  ui().advance(0.1);
  EXPECT_EQ(countLines("REST.send PUT "), 1);
  // The line in the app's log marks the sending only; the arrival at the service has to be waited
  // for.
  ASSERT_TRUE(waitFor([&] { return settingsPutsReceived(kHall) == 1; }, "the PUT at the service"));
  // Time for a repeated save to show itself, if the timer were still running.
  ui().advance(10);
  EXPECT_EQ(countLines("REST.send PUT "), 1);
  for (const auto& r : service().requestsTo("/kv/ld/12/settings")) {
    if (r.method != "PUT") continue;
    const auto body = platform::Value::parse(r.body);
    ASSERT_TRUE(body);
    // The default "(absent)" tells a parameter missing from the body apart from one with the wrong
    // value.
    EXPECT_EQ(CameraObject::getLanDeviceParam("motion_detection", body->get("lanDeviceParams").value_or(platform::Value()),
                                              std::string("(absent)")),
              std::optional<std::string>("OFF"));
  }
}

TEST_F(CameraAppWiringTest, TheUsageButtonOpensTheUsageScreenAndDoneComesBack) {
  const auto screen = logInToLiveScreen();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(ui().tapBarItem(screen->leftButton())) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  const auto usage = std::dynamic_pointer_cast<UsageView>(top());
  ASSERT_TRUE(usage) << "the usage screen";
  ASSERT_TRUE(ui().tapBarItem(usage->navigationItem().rightBarButtonItem())) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  // Compares the object itself: Done must return to the same live screen, not to a newly made one.
  EXPECT_EQ(top(), screen);
}

TEST_F(CameraAppWiringTest, TheToolbarsEventsButtonShowsTheAccountsEvents) {
  const auto screen = logInToLiveScreen();
  ASSERT_TRUE(screen);
  const auto events = screen->cameraControlBarView()->playButtonItem();
  // The button may still be disabled right after the login, and a tap has to find it enabled.
  ASSERT_TRUE(waitFor([&] { return events->isEnabled(); }, "the events button enabled"));
  ASSERT_TRUE(ui().tapBarItem(events)) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  const auto list = delegate_->eventListView();
  ASSERT_TRUE(list);
  ASSERT_EQ(top(), list);
  ASSERT_TRUE(waitFor([&] { return !list->isWaiting(); }, "the events"));
  const auto& flat = delegate_->eventStore().events_flat();
  ASSERT_EQ(flat.size(), 2u);
  // The scenario lists the events oldest first, so 702 of 4 January in front of 701 of 2 January
  // proves that the store orders them.
  EXPECT_EQ(flat[0]->urlId(), "702") << "newest first";
  ASSERT_EQ(list->tableView()->numberOfSections(), 1);
  EXPECT_EQ(list->tableView()->numberOfRows(0), 2);

  // A row opens the one viewer with its neighbour.
  ASSERT_TRUE(ui().tapRow(list->tableView(), {0, 0})) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  const auto viewer = delegate_->eventViewer();
  ASSERT_TRUE(viewer);
  EXPECT_EQ(top(), viewer);
  ASSERT_TRUE(viewer->eventData());
  EXPECT_EQ(viewer->eventData()->urlId(), "702");
  // False because the viewer came from the list, where event 701 is the neighbour; the push tests
  // expect true.
  EXPECT_FALSE(viewer->singleView());
}

// The payload names event 701, the older one, so a viewer that simply opened the newest event
// would fail.
TEST_F(CameraAppWiringTest, APushWhileActiveOpensItsEventAfterView) {
  ASSERT_TRUE(logInToLiveScreen());
  const platform::UserInfo payload{
      {"aps", R"({"alert":{"loc-key":"Push_motion_alarm","loc-args":["Hall camera","10:00"]}})"},
      {"cameraid", "12"},
      {"eventid", "701"}};
  application_->receiveRemoteNotification(payload);
  const auto alert = platform::AlertPresentation::visible();
  ASSERT_TRUE(alert) << "an alert while active";
  // Checked between the alert and the tap, the only point where a request sent too early can be
  // told from the right one.
  EXPECT_TRUE(requestsExactly("/kv/event/701").empty()) << "nothing opened before View";
  ASSERT_TRUE(ui().tapAlertButton(cameraText("View"))) << ui().lastFailure();
  // Waits for both the viewer and its place on top, since it may exist before it is shown.
  ASSERT_TRUE(waitFor([&] { return delegate_->eventViewer() && top() == delegate_->eventViewer(); }, "the viewer"));
  ui().advance(kTransitionSeconds);
  const auto viewer = delegate_->eventViewer();
  ASSERT_TRUE(viewer->eventData());
  EXPECT_EQ(viewer->eventData()->urlId(), "701");
  EXPECT_TRUE(viewer->singleView());
  const auto details = requestsExactly("/kv/event/701");
  ASSERT_EQ(details.size(), 1u);
  EXPECT_EQ(details[0].method, "GET");
  // The details must be asked for with the cookie of this login.
  EXPECT_EQ(details[0].cookie("JSESSIONID"), kLoginSession);
}

// A push that comes before the session's camera screen: asking for its
// event then would go without a cookie and put the viewer under the login
// screen, so the event opens once the camera screen shows.
TEST_F(CameraAppWiringTest, APushBeforeTheCameraScreenOpensItsEventOnceItShows) {
  const platform::UserInfo payload{
      {"aps", R"({"alert":{"loc-key":"Push_motion_alarm","loc-args":["Hall camera","10:00"]}})"},
      {"cameraid", "12"},
      {"eventid", "702"}};
  struct Case {
    const char* name;
    bool fromTheBackground;  // else on the login screen, active
  };
  // Each case launches an app of its own and meets the same checks at the end; only the way to the
  // push differs.
  for (const Case& c : {Case{"on the login screen", false}, Case{"from the background", true}}) {
    SCOPED_TRACE(c.name);
    if (c.fromTheBackground) {
      // Logs in with true so that the app can log in by itself when it comes forward again.
      ASSERT_NO_FATAL_FAILURE(launchAndLogIn(true));
      ASSERT_TRUE(ui().home());
      // Tapped on the lock screen: the app comes forward, starts its
      // remembered login and, not yet active, opens the event at once.
      application_->receiveRemoteNotification(payload);
    } else {
      ASSERT_NO_FATAL_FAILURE(launch());
      ASSERT_TRUE(waitFor([&] { return shownLogin() != nullptr; }, "the login screen"));
      application_->receiveRemoteNotification(payload);
      ASSERT_TRUE(platform::AlertPresentation::visible()) << "an alert while active";
      ASSERT_TRUE(ui().tapAlertButton(cameraText("View"))) << ui().lastFailure();
      ui().advance(kTransitionSeconds);
      // View was tapped, yet the login screen must stay: the event is remembered, not opened.
      EXPECT_TRUE(shownLogin()) << "the login screen stays";
      ASSERT_NO_FATAL_FAILURE(logIn(kUser, kPassword, false));
    }
    // The event data is part of the condition because the viewer alone does not show that the
    // details came.
    ASSERT_TRUE(waitFor([&] { return delegate_->eventViewer() && delegate_->eventViewer()->eventData(); },
                        "the event's details"));
    // The waiting view's dismissal and the push run their animations.
    ui().advance(kTransitionSeconds);
    // The viewer has to be on top of the navigation controller, and that has to be the root, or
    // the login screen would still cover it.
    EXPECT_EQ(top(), delegate_->eventViewer());
    EXPECT_EQ(root(), delegate_->navigationController());
    const auto viewer = delegate_->eventViewer();
    ASSERT_TRUE(viewer->eventData());
    EXPECT_EQ(viewer->eventData()->urlId(), "702");
    EXPECT_TRUE(viewer->singleView());
    const auto details = requestsExactly("/kv/event/702");
    // An early request without a session would make a second entry here, even if the viewer looked
    // right in the end.
    ASSERT_EQ(details.size(), 1u) << "asked once, with the session";
    EXPECT_EQ(details[0].cookie("JSESSIONID"), kLoginSession);
    closeApp();
    // Both cases open event 702, so the log is emptied for the second to count one request again.
    ASSERT_TRUE(service().clearLog());
  }
}

// Brings the picture, the miniatures and the usage timer into motion first, so that their
// standstill after home() means something.
TEST_F(CameraAppWiringTest, SuspensionDropsTheBridgeAndStopsTheScreensTimers) {
  const auto screen = logInToLiveScreen();
  ASSERT_TRUE(screen);
  ASSERT_TRUE(waitFor([&] { return screen->portraitView()->imageView()->image().has_value(); }, "a picture"));
  // The garden tile is not selected: it fetches miniatures on its timer.
  std::vector<std::shared_ptr<CameraMinatureView>> tiles = screen->cameraSelectionView()->tiles();
  ASSERT_EQ(tiles.size(), 2u);
  ASSERT_TRUE(waitFor([&] { return miniatureRequests(kGarden) > 0; }, "the garden miniature"));
  ASSERT_TRUE(screen->usageTimerRunning());
  // Weak, so that the test does not keep alive the bridge whose end it checks.
  const std::weak_ptr<MJPEGDecoder> bridge = delegate_->decoder();
  ASSERT_FALSE(bridge.expired());

  ASSERT_TRUE(ui().home());
  EXPECT_EQ(delegate_->decoder(), nullptr);
  EXPECT_EQ(delegate_->bridge(), nullptr);
  EXPECT_TRUE(bridge.expired()) << "nothing else holds the bridge";
  EXPECT_TRUE(screen->unloaded());
  EXPECT_FALSE(screen->usageTimerRunning());
  for (const auto& tile : tiles) EXPECT_FALSE(tile->refreshing());
  // Taken after home(), so requests that arrived before the suspension do not count against it.
  const int miniatures = miniatureRequests(kGarden);
  // Past two refresh periods of the strip: nothing more is asked.
  ui().advance(2 * CameraMinatureView::kRefreshSeconds + 1);
  EXPECT_EQ(miniatureRequests(kGarden), miniatures);
  EXPECT_EQ(screen->leftButton(), nullptr);
}

// Replaces the camera screen 19 times and looks for usage timers left behind by the earlier ones.
TEST_F(CameraAppWiringTest, TwentyCameraScreensInTurnLeaveOneUsageTimer) {
  const auto first = logInToLiveScreen();
  ASSERT_TRUE(first);
  // Weak pointers, so that replaced screens can go. The variable first still holds the first one,
  // which covers a screen that outlives its replacement.
  std::vector<std::weak_ptr<CameraView>> shown{first};
  for (int i = 1; i < 20; i++) {
    delegate_->showCameraView();
    ui().advance(0.1);
    const auto screen = shownLiveScreen();
    ASSERT_TRUE(screen);
    // Compares with the screen before it; if showCameraView kept the old screen, the rest would
    // prove nothing.
    ASSERT_NE(screen, shown.back().lock()) << "a new screen each time";
    shown.push_back(screen);
  }
  // Three usage periods, long enough for a timer that was left running to fire.
  ui().advance(CameraView::kUsageSeconds * 3);
  int running = 0;
  for (std::size_t i = 0; i < shown.size(); i++) {
    const auto screen = shown[i].lock();
    if (i + 1 < shown.size()) {
      // An earlier screen may be gone or still exist, but its timer must not run.
      EXPECT_TRUE(!screen || !screen->usageTimerRunning()) << "screen " << i;
    }
    running += screen && screen->usageTimerRunning();
  }
  EXPECT_EQ(running, 1);
  EXPECT_EQ(shownLiveScreen(), shown.back().lock());
  // Two controllers after twenty screens show that each new one replaced the last instead of being
  // pushed on top.
  ASSERT_EQ(delegate_->navigationController()->viewControllers().size(), 2u) << "the base and one camera screen";
}

// The service publishes two messages the device never showed.
class CameraAppMessagesTest : public CameraAppWiringTest {
 protected:
  // The ids 4 and 5 are what the test later finds in the app's list of shown messages.
  std::string scenarioText() const override {
    return withMessages(R"([{"id":4,"title":"Welcome","text":"Two cameras."},
                            {"id":5,"title":"Maintenance","text":"Sunday night the service rests."}])");
  }
};

// Goes through three logins for two messages: the first shows 4, the second 5 and the third
// nothing.
TEST_F(CameraAppMessagesTest, EachLoginShowsTheNextUnseenMessageOnce) {
  ASSERT_NO_FATAL_FAILURE(launchAndLogIn(true));
  ASSERT_TRUE(waitFor([&] { return alertTitle() == "Welcome"; }, "the first message"));
  EXPECT_EQ(requestsExactly("/kv/messages").size(), 1u);
  ASSERT_TRUE(ui().tapAlertButton(cameraText("Dismiss"))) << ui().lastFailure();
  ui().advance(kTransitionSeconds);
  // The second message is already known to the app here, so an empty title shows that it is held
  // back.
  EXPECT_EQ(alertTitle(), "") << "one message a login";

  // The next login, with the remembered cookie, shows the other one.
  ASSERT_TRUE(ui().home());
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitForCameraScreen());
  ASSERT_TRUE(waitFor([&] { return alertTitle() == "Maintenance"; }, "the second message"));
  ASSERT_TRUE(ui().tapAlertButton(cameraText("Dismiss"))) << ui().lastFailure();
  const platform::Value shown = delegate_->accountMessages().messageids();
  ASSERT_EQ(shown.size(), 2u);
  // Without quotes: the ids are kept as numbers, in the order shown.
  EXPECT_EQ(shown.at(0)->toJson(), "4");
  EXPECT_EQ(shown.at(1)->toJson(), "5");

  // Both seen: a third login shows none.
  ASSERT_TRUE(ui().home());
  ASSERT_TRUE(ui().reopen());
  ASSERT_TRUE(waitForCameraScreen());
  // Each login asks once, so the third request belongs to the third login.
  ASSERT_TRUE(waitFor([&] { return requestsExactly("/kv/messages").size() == 3; }, "the third reply"));
  // An empty title would also be seen before the reply is handled, so the check below has to wait
  // for this.
  ASSERT_TRUE(waitFor([&] { return repliesHandled("/kv/messages") == 3; }, "the third reply handled"));
  EXPECT_EQ(alertTitle(), "");
}

}  // namespace
