// The settings screens on a phone window, driven as a user on the manual
// clock, against the simulated service through the real REST client: a
// camera screen at the root of a navigation controller with the settings
// list pushed on it, as the camera screen's "Settings" button does. The
// navigator is a recording double that keeps the service's cameras, logs
// in through the service and moves screens the way the application does.
#ifndef TESTS_CAMERA_APP_SETTINGS_SETTINGS_FIXTURE_H_
#define TESTS_CAMERA_APP_SETTINGS_SETTINGS_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/CookieStorage.h"
#include "platform/Log.h"
#include "platform/NetworkThread.h"
#include "platform/NotificationCenter.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/screens/SettingsNavigator.h"
#include "camera-app/screens/SettingsView.h"
#include "camera-app/screens/camera_window.h"
#include "camera-app/service/REST.h"
#include "camera-app/session_cookie.h"
#include "camera-app/state/CameraAppStrings.h"
#include "support/patience.h"
#include "support/peer_process.h"
#include "support/service_server.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"

namespace settingstest {

// An account with the user's own camera 17 (every feature), camera 18
// shared by a friend and the user's camera 19 without the alarm feature;
// camera 17's settings parameters are the test's.
inline std::string scenarioWith(const std::string& params17) {
  // The JSON is cut in two so that `params17` can be put in as it stands, without quotes: it must
  // itself be a JSON array, as params() builds it. Camera 17 is the one camera given settings
  // here. Its validTo is in milliseconds since 1970. The login answers with another session than
  // the one already open, so a test can tell which of them is in use.
  return R"({
  "account": {"email": "viewer@example.org", "sessions": ["SESSION-CAMERAS"],
              "login": {"username": "viewer@example.org", "password": "lens-pass", "sessionId": "SESSION-FRESH"}},
  "gateways": [{"gatewayClientId": 1, "status": "CONNECTED", "version": "3.4", "mac": "02:00:00:00:00:01"}],
  "devices": [
    {"_gateway": 1, "lanDeviceId": 17, "name": "Porch", "location": "Front door", "description": "Path",
     "home": true, "pan": true, "tilt": true, "illumination": true, "motionDetection": true, "ledcontrol": true,
     "privacyButtonControl": true, "audioDetection": true, "validTo": 1394020800000, "shared": false,
     "product": {"name": "Lenscraft 360", "features": {"VIDEORECORDING": "ON", "ALARM": "ON",
       "ALARM_VIDEORECORDING": "ON", "PRIVACYBUTTON": "ON", "CAMERALED": "ON", "PANTILT": "ON"}}},
    {"_gateway": 1, "lanDeviceId": 18, "name": "Neighbour's yard", "motionDetection": true, "shared": true,
     "ownerEmail": "friend@example.org", "product": {"name": "Lenscraft 100", "features": {"ALARM": "ON"}}},
    {"_gateway": 1, "lanDeviceId": 19, "name": "Barn", "motionDetection": true, "audioDetection": true,
     "product": {"name": "Lenscraft 100", "features": {}}}
  ],
  "cameraSettings": {"17": {"name": "Porch", "lanDeviceParams": )" +
         params17 + R"(}}
})";
}

// Nothing is escaped, so neither argument may contain a quote or a backslash.
inline std::string param(const std::string& name, const std::string& value) {
  return R"({"name": ")" + name + R"(", "value": ")" + value + R"("})";
}

// Motion alarm on, sound off, clips up to `maxClip` seconds, the given
// schedule parameters after the rest.
inline std::string params(int maxClip, const std::vector<std::string>& extra = {}) {
  // Numbers travel as strings, like the ON and OFF values. The clip length is fixed at 75 whatever
  // `maxClip` is, so a caller can put the maximum below or above it.
  std::vector<std::string> all = {param("privacy_button", "OFF"),     param("system_ledoff", "ON"),
                                  param("motion_detection", "ON"),    param("alarm_limit", "15"),
                                  param("record_video", "ON"),        param("video_recording_duration", "60"),
                                  param("alarm_video_clip", "ON"),    param("videoclip_duration", "75"),
                                  param("max_videoclip_duration", std::to_string(maxClip)),
                                  param("has_videoclip_recording", "ON"), param("audio_detection", "OFF")};
  all.insert(all.end(), extra.begin(), extra.end());
  std::string text = "[";
  // The separator goes before each element but the first, so no comma is left at the end, which
  // JSON would reject.
  for (size_t i = 0; i < all.size(); i++) text += (i ? ", " : "") + all[i];
  return text + "]";
}

// Plays both navigator roles, for the settings list and for the account form, and notes many of
// the calls it gets in `calls`. It must be owned by a shared_ptr, because accountNavigator() hands
// out a pointer made from shared_from_this().
class RecordingSettingsNavigator : public SettingsNavigator,
                                   public AccountNavigator,
                                   public std::enable_shared_from_this<RecordingSettingsNavigator> {
 public:
  // The REST client is kept by reference and must outlive the navigator.
  RecordingSettingsNavigator(std::shared_ptr<platform::Window> window, korvista::REST& rest,
                             CameraObject::Environment environment, std::shared_ptr<UsageCounters> counters)
      : window_(std::move(window)), rest_(rest), environment_(std::move(environment)), counters_(std::move(counters)) {}

  // Cameras from a camera list reply, as the delegate makes them.
  void takeCameras(const platform::Value& list) {
    // The list is replaced, not merged: a camera fetched with camera() before this call is a
    // different object from the one found under the same number afterwards.
    cameras.clear();
    const platform::Value devices = list.get("devices").value_or(platform::Value());
    // A device that gives no camera is left out without a word; start() checks the count for that
    // reason.
    for (size_t i = 0; i < devices.size(); i++)
      if (auto camera = CameraObject::fromDictionary(*devices.at(i), environment_)) cameras.push_back(camera);
  }
  // Returns null for a number that is not in the list.
  std::shared_ptr<CameraObject> camera(unsigned id) const {
    for (const auto& c : cameras)
      if (c->cameraId() == id) return c;
    return nullptr;
  }

  // SettingsNavigator.
  std::vector<std::shared_ptr<CameraObject>> camerasOrdered() const override { return cameras; }
  // Only noted; there is no video to stop here.
  void stopVideo(unsigned cameraId) override { calls.push_back("stopVideo " + std::to_string(cameraId)); }
  std::weak_ptr<AccountNavigator> accountNavigator() override { return shared_from_this(); }
  std::shared_ptr<UsageCounters> usageCounters() override { return counters_; }
  std::string versionString() const override { return "2.4.1"; }
  void openURL(const std::string& url) override { calls.push_back("openURL " + url); }
  void popViewController(bool animated) override {
    calls.push_back("popViewController");
    // The controller is held weakly, so a call before start() has set it, or after it has gone, is
    // noted but moves nothing.
    if (auto nav = navigation.lock()) nav->popViewControllerAnimated(animated);
  }
  void showAlert(const std::string& title, const std::string& message, const std::string& button) override {
    calls.push_back("showAlert " + title + " / " + message);
    // The alert is really shown as well as noted, so a test can deal with it on screen as a user
    // would.
    platform::AlertView::create(title, message, {}, button, {})->show();
  }

  // AccountNavigator: the login of the pushed form goes to the service.
  std::string username() const override { return "viewer@example.org"; }
  bool savePassword() const override { return false; }
  // The account form may save what it likes: this and the empty setters after it drop the values,
  // and username() goes on giving the scenario's login.
  void setUsername(const std::string&) override {}
  void setSavePassword(bool) override {}
  void setRememberMeCookie(const std::string&) override {}
  void forgetRememberMeCookie() override {}
  void saveSettings() override {}
  void setSubscriptionValidToFromString(const std::string&) override {}
  void setSessionId(const std::string& sessionId) override {
    calls.push_back("setSessionId " + sessionId);
    // Puts the new session where start() put the first one, replacing it for the requests that
    // follow.
    storeCameraSession(sessionId);
  }
  // The request goes to the simulated service, so the outcome depends on its scenario. The
  // client's callback has a second argument that the form's Reply does not take, so the lambda
  // passes on the first alone.
  void authenticate(const std::string& user, const std::string& password, bool rememberMe, Reply reply) override {
    rest_.authenticate(user, password, rememberMe, keep_,
                       [reply](const korvista::REST::Reply& r, const std::any&) { reply(r); });
  }
  void getCameras(Reply reply) override {
    rest_.getCameras(keep_, [reply](const korvista::REST::Reply& r, const std::any&) { reply(r); });
  }
  // No reply is ever treated as a maintenance notice, so callers carry on with their normal
  // handling.
  bool handleMaintenance(const std::optional<platform::Value>&) override { return false; }
  void hideAccountView() override { calls.push_back("hideAccountView"); }
  void getCamerasResult(const std::optional<platform::Value>&) override { calls.push_back("getCamerasResult"); }
  // Takes the cameras over at once, so a test can look up the new ones right after the login.
  void reloadWithConfiguration(const platform::Value& reply) override {
    calls.push_back("reloadWithConfiguration");
    takeCameras(reply);
  }
  void communicationProblem() override { calls.push_back("communicationProblem"); }
  void popToCameraView(bool animated) override {
    calls.push_back("popToCameraView");
    // Goes back to the root, whatever number of screens lies above it.
    if (auto nav = navigation.lock()) nav->popToViewController(cameraScreen.get(), animated);
  }
  std::shared_ptr<platform::Window> window() const override { return window_; }

  std::vector<std::shared_ptr<CameraObject>> cameras;
  // In the order the calls came, with the arguments after the name where they matter, as in
  // "stopVideo 17".
  std::vector<std::string> calls;
  // Set after construction, since the controller is made from `cameraScreen` and so comes later
  // than the navigator.
  std::weak_ptr<platform::NavigationController> navigation;
  std::shared_ptr<platform::ViewController> cameraScreen;

 private:
  std::shared_ptr<platform::Window> window_;
  korvista::REST& rest_;
  CameraObject::Environment environment_;
  std::shared_ptr<UsageCounters> counters_;
  std::shared_ptr<int> keep_ = std::make_shared<int>(0);
};

// Runs the service, the REST client, the navigator and the screens together. A test calls start()
// once, then openCamera(), and moves time with the manual clock. What was sent is read from the
// captured log, what arrived from the service's own request list.
class SettingsScreensTest : public testsupport::CameraWindowTest {
 protected:
  void TearDown() override {
    // No exchange may outlive the test.
    EXPECT_TRUE(ui_.waitFor([&] { return countLines("REST.reply ") == countLines("REST.send "); },
                            testsupport::kPatienceSeconds, "every reply"));
    // The window goes before the network thread is stopped, and after the last reply has been
    // handled.
    CameraWindowTest::TearDown();
    // Cookies, the network thread and the reachability setting belong to the whole process, so
    // anything left in them would carry over into the next test.
    platform::CookieStorage::shared().removeAll();
    platform::NetworkThread::stopShared();
    platform::Reachability::set(std::nullopt);
  }

  // Starts the service with camera 17's parameters, loads the camera list
  // and shows the settings list over the camera screen.
  void start(const std::string& params17) {
    // The service must be running before the first request, and the session cookie must be stored
    // before it too: it names the session the scenario's account has open.
    ASSERT_TRUE(service_.startWithText(scenarioWith(params17))) << service_.output();
    storeCameraSession("SESSION-CAMERAS");
    std::optional<platform::Value> list;
    rest_.getCameras(keep_, [&](const korvista::REST::Reply& reply, const std::any&) { list = reply; });
    ASSERT_TRUE(ui_.waitFor([&] { return list.has_value(); }, testsupport::kPatienceSeconds, "camera list"));
    navigator_->takeCameras(*list);
    // One for each device of the scenario.
    ASSERT_EQ(navigator_->cameras.size(), 3u);
    navigator_->cameraScreen = std::make_shared<platform::ViewController>();
    navigator_->cameraScreen->setTitle("Cameras");
    nav_ = platform::NavigationController::create(navigator_->cameraScreen);
    // Has to be in place before a screen can ask the navigator to go back.
    navigator_->navigation = nav_;
    showRoot(nav_);
    settings_ = SettingsView::create(navigator_, notifications_);
    nav_->pushViewController(settings_, true);
    // Lets the animated push finish; a transition takes 0.35 s.
    ui_.advance(0.5);
  }

  // Taps the camera's row in the list and waits for its settings.
  std::shared_ptr<SetView> openCamera(unsigned id) {
    const auto& rows = settings_->cameraTableViewCells();
    for (size_t i = 0; i < rows.size(); i++) {
      if (rows[i]->cameraId() != id) continue;
      // Counted before the tap, so that the wait below ends with the reply to this opening and not
      // with one left from a camera opened earlier.
      const int loads = settingsLoads();
      EXPECT_TRUE(ui_.tapRow(settings_->tableView(), {SettingsView::kCamerasSection, static_cast<int>(i)}))
          << ui_.lastFailure();
      EXPECT_TRUE(ui_.waitFor([&] { return settingsLoads() > loads; }, testsupport::kPatienceSeconds,
                              "settings reply"));
      // The reply may come while the screen is still sliding in, so the transition gets its time
      // as well.
      ui_.advance(0.5);
      // The list hands out the same screen object for every camera, now filled with this one.
      return settings_->setView();
    }
    ADD_FAILURE() << "no row for camera " << id;
    return nullptr;
  }

  // Scrolls the table so the row is on screen, as a user would.
  void bringIntoView(const std::shared_ptr<platform::TableView>& table, const platform::IndexPath& row) {
    // Scrolling is immediate, but the layout gets 0.1 s of the manual clock. That time counts
    // towards a pending save, so tests that measure the delay must subtract it.
    table->scrollToRow(row, platform::TableView::ScrollPosition::kMiddle, false);
    ui_.advance(0.1);
  }
  // False means that the tap did not reach the row; ui_.lastFailure() then tells why.
  bool tapRowInView(const std::shared_ptr<platform::TableView>& table, const platform::IndexPath& row) {
    bringIntoView(table, row);
    return ui_.tapRow(table, row);
  }

  std::shared_ptr<platform::ViewController> top() const { return nav_->topViewController(); }

  int countLines(const std::string& prefix) const {
    int n = 0;
    // rfind with position 0 can match at the start of the line only, which makes it a prefix test.
    // The comparison adds 1 or 0.
    for (const std::string& line : log_.lines()) n += line.rfind(prefix, 0) == 0;
    return n;
  }
  // Settings replies the client handled.
  int settingsLoads() const {
    // Counts the replies for every camera, not just camera 17, since openCamera() uses it for any
    // of them.
    int n = 0;
    for (const std::string& line : log_.lines())
      n += line.rfind("REST.reply GET ", 0) == 0 && line.find("/settings") != std::string::npos;
    return n;
  }
  // Settings PUTs the client sent (logged as each one starts).
  int putsSent() const { return countLines("REST.send PUT "); }
  // The bodies of camera 17's settings PUTs the service received, once
  // `count` of them came.
  std::vector<platform::Value> putsReceived(size_t count) {
    // Loads and saves share one path, so the wait must count both: after one load, waiting for one
    // PUT means waiting for two requests.
    EXPECT_TRUE(service_.waitForRequests("/kv/ld/17/settings", count + loadsOf17()));
    std::vector<platform::Value> bodies;
    // A body that cannot be parsed still takes its place as an empty value, so the number of PUTs
    // stays right.
    for (const auto& r : service_.requestsTo("/kv/ld/17/settings"))
      if (r.method == "PUT") bodies.push_back(platform::Value::parse(r.body).value_or(platform::Value()));
    return bodies;
  }
  // The one settings PUT of camera 17 the service received (an empty body,
  // after a failed expectation, when there was not exactly one).
  platform::Value onlyPut() {
    // Waits for the first PUT and then checks that it is the only one so far. A test that must
    // exclude later ones has to advance the clock first.
    const auto bodies = putsReceived(1);
    EXPECT_EQ(bodies.size(), 1u);
    return bodies.size() == 1 ? bodies[0] : platform::Value();
  }
  // Taken from the service's list and not from the log, to match the requests that putsReceived()
  // waits for.
  size_t loadsOf17() const {
    size_t n = 0;
    for (const auto& r : service_.requestsTo("/kv/ld/17/settings")) n += r.method == "GET";
    return n;
  }
  // A parameter that was not sent reads as "(absent)", so a failed comparison shows that it was
  // missing and not merely wrong.
  static std::string sentParam(const platform::Value& body, const std::string& name) {
    return CameraObject::getLanDeviceParam(name, body.get("lanDeviceParams").value_or(platform::Value()),
                                           std::string("(absent)"))
        .value_or("");
  }

  // Called while `navigator_` is being initialised, so the members used here must be declared
  // before it. The cameras get plain pointers to the client and the defaults, which therefore have
  // to outlive them.
  CameraObject::Environment environment() {
    CameraObject::Environment env;
    env.rest = &rest_;
    env.defaults = defaults_.get();
    env.notifications = notifications_;
    env.strings = cameraAppStrings().get();
    return env;
  }

  // Declared first so that it records from before the service and client exist; the counts of sent
  // requests and replies rely on no line being missed.
  platform::Log::Capture log_;
  testsupport::ServiceServer service_;
  // Comes before both defaults, which keep their files in this directory.
  testsupport::TempDir scratch_;
  std::unique_ptr<platform::UserDefaults> defaults_ = std::make_unique<platform::UserDefaults>(scratch_.path(), "cameras");
  std::shared_ptr<platform::UserDefaults> usageDefaults_ =
      std::make_shared<platform::UserDefaults>(scratch_.path(), "usage");
  std::shared_ptr<platform::NotificationCenter> notifications_ = platform::NotificationCenter::create();
  // The address is asked for through a function, so the client can be built now although the
  // service starts only in start().
  korvista::REST rest_{[this] { return service_.baseUrl(); }, [] { return std::string(); }};
  std::shared_ptr<UsageCounters> counters_ = std::make_shared<UsageCounters>(usageDefaults_);
  // Members are initialised in the order of their declaration, and this one needs the client, the
  // defaults, the notification center and the counters above it.
  std::shared_ptr<RecordingSettingsNavigator> navigator_ =
      std::make_shared<RecordingSettingsNavigator>(window_, rest_, environment(), counters_);
  // This and the settings list are null until start() has built them.
  std::shared_ptr<platform::NavigationController> nav_;
  std::shared_ptr<SettingsView> settings_;
  std::shared_ptr<int> keep_ = std::make_shared<int>(0);
};

}  // namespace settingstest

#endif  // TESTS_CAMERA_APP_SETTINGS_SETTINGS_FIXTURE_H_
