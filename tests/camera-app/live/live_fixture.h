// The live view screen as the application shows it: a phone window on the
// manual clock with an application (orientation, home button), a
// navigation controller holding a CameraView, and a navigator that acts as
// the application's delegate would (stores "currentcamera" and the display
// mode, tells the screen, hands it the bridge's pictures and miniatures).
// Every message to the camera client is recorded, in order, as one line,
// and passed on to the real bridge once startNetwork brought up the
// simulated home network with its cameras.
#ifndef TESTS_CAMERA_APP_LIVE_LIVE_FIXTURE_H_
#define TESTS_CAMERA_APP_LIVE_LIVE_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <any>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/Application.h"
#include "platform/CookieStorage.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera-app/screens/CameraView.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "camera-app/screens/DecoderLiveBridge.h"
#include "camera-app/screens/LiveBridge.h"
#include "camera-app/service/REST.h"
#include "camera-app/session_cookie.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "camera-app/state/CameraObject.h"
#include "camera-app/state/UsageCounters.h"
#include "camera/CameraTiming.h"
#include "camera/kvv.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/patience.h"
#include "support/peer_process.h"
#include "platform/testing/UiDriver.h"
#include "core/timer/LongIntervals.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/Window.h"

namespace testsupport {

// Records the screens' messages to the camera client and passes them on.
class RecordingLiveBridge : public LiveBridge {
 public:
  // In this and the methods below, the line is added before the message goes on, so the list keeps
  // the screens' order even if inner calls back at once. Without inner the message is recorded and
  // goes no further.
  void requestImage(const std::shared_ptr<CameraObject>& camera, bool inLandscape) override {
    calls.push_back("request " + std::to_string(camera->cameraId()));
    if (inner) inner->requestImage(camera, inLandscape);
  }
  void stopVideo(const std::shared_ptr<CameraObject>& camera) override {
    calls.push_back("stop " + std::to_string(camera->cameraId()));
    if (inner) inner->stopVideo(camera);
  }
  void setLandscapeOrientation(bool landscape) override {
    calls.push_back(std::string("landscape ") + (landscape ? "on" : "off"));
    if (inner) inner->setLandscapeOrientation(landscape);
  }
  void getSingleImage(const std::shared_ptr<CameraObject>& camera) override {
    calls.push_back("single " + std::to_string(camera->cameraId()));
    if (inner) inner->getSingleImage(camera);
  }
  void getMiniatureForCamera(const std::shared_ptr<CameraObject>& camera) override {
    calls.push_back("miniature " + std::to_string(camera->cameraId()));
    if (inner) inner->getMiniatureForCamera(camera);
  }

  // Hands over the lines so far and leaves the list empty, so the next take shows just what came
  // in between.
  std::vector<std::string> take() { return std::exchange(calls, {}); }
  int count(const std::string& line) const {
    int n = 0;
    // Adds 1 for a line equal to the whole text, so "stop 1" does not count "stop 12".
    for (const auto& c : calls) n += c == line;
    return n;
  }

  std::vector<std::string> calls;
  // Null until startNetwork sets it. Tests without a network can therefore check the messages
  // alone.
  std::unique_ptr<LiveBridge> inner;
};

// The delegate as far as the live screen and the bridge see it.
class LiveNavigator : public CameraViewNavigator, public BridgeDelegate {
 public:
  explicit LiveNavigator(platform::UserDefaults* defaults) : defaults_(defaults) {}

  // Once suspended is set, the screen gets no client at all, although the recorder still exists
  // and can be read by the test.
  LiveBridge* bridge() override { return suspended ? nullptr : &recorder; }
  std::shared_ptr<platform::NotificationCenter> notifications() override { return center; }
  std::vector<std::shared_ptr<CameraObject>> camerasOrdered() const override { return cameras; }
  std::shared_ptr<CameraObject> currentCamera() const override { return find(currentId); }
  void selectCamera(uint32_t cameraId) override {
    calls.push_back("selectCamera " + std::to_string(cameraId));
    // The choice is stored even if that camera is already current, but the screen hears of a real
    // change only. currentId moves before the screen is told, so currentCamera() already gives the
    // new camera during that call.
    defaults_->setInt("currentcamera", cameraId);
    if (cameraId == currentId) return;
    currentId = cameraId;
    if (auto s = screen.lock()) s->changeCameraObject(find(cameraId));
  }
  bool isLandscapeDisplayModeMultiple() const override { return multiple; }
  void switchLandscapeDisplayMode(bool several, const std::shared_ptr<CameraObject>& camera) override {
    calls.push_back(std::string("switchLandscapeDisplayMode ") + (several ? "grid" : "one"));
    multiple = several;
    defaults_->setInt("landscapedisplaymode", several ? 4 : 1);
    // Going to one picture makes the given camera current. Going to the grid, or passing no
    // camera, leaves currentId as it was.
    if (!several && camera) currentId = camera->cameraId();
    if (auto s = screen.lock()) s->changeLandscapeMode(several, camera);
  }
  int32_t sessionKBytesCounterAll() const override {
    // Counts the reads, which is why the field is mutable. A test compares the number before and
    // after a stretch of time to show that no timer still polls.
    ++usageReads;
    return sessionKB;
  }
  void openUsage(const std::shared_ptr<CameraObject>&) override { calls.push_back("openUsage"); }
  void openSettings() override { calls.push_back("openSettings"); }
  void openEvents() override { calls.push_back("openEvents"); }

  // BridgeDelegate: the cameras list does not change while a bridge runs.
  void addUsage(int kilobytes) override { sessionKB += kilobytes; }
  std::shared_ptr<BridgeCamera> getCameraObject(unsigned id) const override { return find(id); }
  void setMiniature(const std::string& jpeg, unsigned id) override {
    // The work is posted to the main loop instead of done in place. The closure owns a copy of the
    // bytes and holds the screen weakly, so a screen that is gone by then is skipped while the
    // miniature is still counted. It also captures this, so the navigator must outlive the posted
    // task.
    std::weak_ptr<CameraView> weak = screen;
    platform::MainLoop::current()->post([weak, jpeg, id, this] {
      ++miniatures[id];
      if (auto s = weak.lock()) s->setMiniature(platform::Image::fromBytes(jpeg), id);
    });
  }
  void cameraReadySignal(const std::shared_ptr<BridgeCamera>& bridgeCamera) override {
    if (auto s = screen.lock()) s->cameraReady(find(bridgeCamera->cameraId()));
  }
  void nextFrame(const std::shared_ptr<BridgeCamera>& bridgeCamera) {
    // A null camera is dropped here, before its id is needed for the count.
    if (!bridgeCamera) return;
    // Counted before the screen is told and also when there is no screen, so a test can wait for
    // pictures by camera id.
    ++pictures[bridgeCamera->cameraId()];
    if (auto s = screen.lock()) s->pictureArrived(bridgeCamera->cameraId());
  }

  // Gives null for an id not in the list, so callers must be ready for a missing camera.
  std::shared_ptr<CameraObject> find(uint32_t id) const {
    for (const auto& c : cameras) {
      if (c->cameraId() == id) return c;
    }
    return nullptr;
  }

  RecordingLiveBridge recorder;
  std::shared_ptr<platform::NotificationCenter> center = platform::NotificationCenter::create();
  std::vector<std::shared_ptr<CameraObject>> cameras;
  uint32_t currentId = 0;
  bool multiple = false;
  bool suspended = false;
  int32_t sessionKB = 0;
  mutable int usageReads = 0;
  std::map<uint32_t, int> miniatures;  // main thread
  std::map<uint32_t, int> pictures;    // main thread
  std::vector<std::string> calls;
  // Weak, so the navigator does not keep the screen alive. Its users lock it first and do nothing
  // once the screen is gone.
  std::weak_ptr<CameraView> screen;

 private:
  platform::UserDefaults* defaults_;
};

class LiveScreenTest : public ::testing::Test {
 protected:
  // Camera i has the id 12 + i, so five cameras are 12 to 16. The tests use these numbers
  // directly.
  static constexpr uint32_t kFirstId = 12;
  // startNetwork gives this factor to both timing scales. They belong to the process, not to the
  // fixture, so TearDown has to put back 1.0.
  static constexpr float kScale = 0.02f;

  void SetUp() override {
    // The style is set for the whole process and cleared at the end of TearDown. The shared
    // pointer to the look has a deleter that does nothing, because the object belongs to
    // CameraLook::shared() and must not be deleted here.
    uicommon::UiStyle::set({uicommon::UiFlavour::kCamera,
                            std::shared_ptr<const CameraLook>(&CameraLook::shared(), [](const CameraLook*) {}),
                            nullptr, "", window_});
    app_ = platform::Application::create(std::make_shared<platform::ApplicationDelegate>());
    app_->launch();
  }
  void TearDown() override {
    // A request still on its way holds its connection until the answer.
    if (rest_.requestsInFlight() > 0) {
      EXPECT_TRUE(waitFor([&] { return rest_.requestsInFlight() == 0; }, "the answers on their way"));
    }
    // The screen goes first, while the bridge it sends messages to is still there. The bridge is
    // then disconnected before it is let go, and the client runtime is terminated last.
    if (screen_) screen_->unload();
    screen_.reset();
    if (bridge_) bridge_->disconnect();
    bridge_.reset();
    // These steps undo process-wide state that startNetwork changed. A test that did not call it
    // has nothing to put back.
    if (network_) {
      kvv_terminate(nullptr);
      LongIntervals::setScaleForTesting(1.0f);
      CameraTiming::setScaleForTesting(1.0f);
      platform::CookieStorage::shared().removeAll();
      platform::NetworkThread::stopShared();
    }
    uicommon::UiStyle::set({});
  }

  // One camera entry as the service lists it; ids count up from kFirstId.
  static std::string entry(uint32_t id, const std::string& name, bool pan, bool tilt, bool home,
                           bool recording = true) {
    Json::Value e;
    e["lanDeviceId"] = id;
    e["name"] = name;
    e["pan"] = pan;
    e["tilt"] = tilt;
    e["home"] = home;
    e["product"]["name"] = "Lenscraft";
    // Either movement turns the feature on: the second camera, which only pans, has ON, and those
    // from the third on have OFF.
    e["product"]["features"]["PANTILT"] = (pan || tilt) ? "ON" : "OFF";
    e["product"]["features"]["VIDEORECORDING"] = recording ? "ON" : "OFF";
    e["product"]["features"]["PLAYBACK"] = "ON";
    Json::StreamWriterBuilder writer;
    return Json::writeString(writer, e);
  }

  // `count` cameras: the first pans, tilts and has a home position, the
  // second only pans, the rest do neither; all shown live.
  void makeCameras(int count) {
    for (int i = 0; i < count; i++) {
      const uint32_t id = kFirstId + i;
      auto value = platform::Value::parse(entry(id, "Camera " + std::to_string(i), i < 2, i == 0, i == 0));
      ASSERT_TRUE(value);
      auto camera = CameraObject::fromDictionary(*value, environment());
      // A failed assertion leaves this helper but not the test that called it.
      ASSERT_TRUE(camera);
      camera->setStillPictures(false);
      nav_->cameras.push_back(camera);
    }
    nav_->currentId = kFirstId;
  }

  // The cameras get plain pointers to the fixture's members and closures over the fixture itself,
  // so they may be used only while the fixture lives.
  CameraObject::Environment environment() {
    CameraObject::Environment env;
    env.rest = &rest_;
    env.defaults = defaults_.get();
    env.notifications = nav_->center;
    env.sendCommand = [this](const std::string& word, uint32_t id) {
      // Noted as word, "@" and id, such as "center@12", whether or not a bridge is there to carry
      // the command.
      commands_.push_back(word + "@" + std::to_string(id));
      if (bridge_) bridge_->sendControlCommand(word, nav_->find(id));
    };
    env.ctrlVideoRecording = [this](const std::string& action, uint32_t id) {
      commands_.push_back("recording " + action + "@" + std::to_string(id));
      // The reply is ignored; a test looks for the request in the service's log instead. Without a
      // network the action is just noted.
      if (network_) rest_.setRecordingAction(action, id, keep_, [](const korvista::REST::Reply&, const std::any&) {});
    };
    return env;
  }

  // The home network with one simulated camera per camera made, reached
  // through the real bridge.
  void startNetwork() {
    // makeCameras has to come first, since the number of cameras decides how many devices and
    // servers are made. A failed assertion only leaves this method, so callers wrap it in
    // ASSERT_NO_FATAL_FAILURE.
    ASSERT_FALSE(nav_->cameras.empty());
    // The scales are set before the bridge is created, so its timing is short from the start.
    LongIntervals::setScaleForTesting(kScale);
    CameraTiming::setScaleForTesting(kScale);
    // Set before the steps that can fail. If the service does not start, TearDown still restores
    // the scales set above.
    network_ = true;
    const int count = static_cast<int>(nav_->cameras.size());
    const std::string scenario = CameraServer::homenetScenarioWithCopies(
        kFirstId,
        [count](const Json::Value& first, Json::Value* devices) {
          for (int i = 0; i < count; i++) {
            // Each device is a copy of the scenario's first one with its own id, address and name.
            // For i = 3 these are 15, 02:00:00:00:02:03 and "Camera 3", matching the names and ids
            // from makeCameras.
            Json::Value copy = first;
            copy["lanDeviceId"] = kFirstId + i;
            char mac[32];
            // Two hex digits keep the address well formed and distinct: i = 10 ends in 0a. That
            // holds for up to 256 cameras.
            std::snprintf(mac, sizeof mac, "02:00:00:00:02:%02x", i);
            copy["mac"] = mac;
            copy["name"] = "Camera " + std::to_string(i);
            devices->append(copy);
          }
        },
        false);
    ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
    for (int i = 0; i < count; i++) {
      auto server = std::make_unique<CameraServer>();
      // The ports are read from the running network, so the servers can be attached only after it
      // has started.
      server->attach(net_.device(kFirstId + i).port, net_.device(kFirstId + i).control);
      servers_.push_back(std::move(server));
    }
    // The same session id goes into the stored session and to the bridge below, so both sides
    // speak for one session.
    storeCameraSession("SESSION-OWNER");
    // The bridge takes the navigator by reference as its delegate, while pictures come through the
    // closure. Both must still exist while the bridge runs.
    bridge_ = MJPEGDecoder::create(*nav_, net_.serviceBaseUrl(), "SESSION-OWNER",
                                   [this](const std::shared_ptr<BridgeCamera>& camera) { nav_->nextFrame(camera); });
    // From here on, recorded messages also reach the real bridge.
    nav_->recorder.inner = std::make_unique<DecoderLiveBridge>(bridge_);
  }

  // The screen pushed as the navigation controller's root, settled.
  void showScreen() {
    screen_ = CameraView::create(nav_);
    // Set before the screen is put in the window, so a ready signal or picture that arrives while
    // the interface settles finds it.
    nav_->screen = screen_;
    navigation_ = platform::NavigationController::create(screen_);
    platform::RootViewController::set(window_, navigation_);
    ui_.advance(0.5);
  }

  // Network answers come in real time while the loop's clock is moved by hand, so tests wait for a
  // condition here, up to kPatienceSeconds, instead of advancing by a guessed amount.
  bool waitFor(const std::function<bool()>& done, const std::string& what) {
    return ui_.waitFor(done, kPatienceSeconds, what);
  }

  // Counts requests in the service's own log, so it shows what really went out and not what the
  // screen asked for. The "&" at the end closes the number: id 12 does not match lanDeviceId=120.
  int serviceMiniatures(uint32_t id) {
    int n = 0;
    for (const auto& r : net_.service().requestsTo("/camera/snapshot"))
      n += r.query.find("lanDeviceId=" + std::to_string(id) + "&") != std::string::npos;
    return n;
  }

  // The index is the camera's place in the list, not its id: server(1) belongs to camera 13. It is
  // valid only after startNetwork has filled the list.
  CameraServer& server(int index) { return *servers_[index]; }

  // The members below are built in the order they are declared, and some need earlier ones: ui_
  // takes window_, defaults_ the scratch folder, and nav_ takes defaults_. Keep that order when
  // adding or moving one.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  std::shared_ptr<platform::Window> window_ = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
  platform::UiDriver ui_{window_};
  std::shared_ptr<platform::Application> app_;
  TempDir scratch_;
  std::unique_ptr<platform::UserDefaults> defaults_ = std::make_unique<platform::UserDefaults>(scratch_.path(), "live");
  std::shared_ptr<LiveNavigator> nav_ = std::make_shared<LiveNavigator>(defaults_.get());
  HomeNet net_;
  bool network_ = false;
  std::vector<std::unique_ptr<CameraServer>> servers_;
  // The base address is given as a closure, so this object can be built before net_ has started
  // and has an address to give.
  korvista::REST rest_{[this] { return net_.serviceBaseUrl(); }, [] { return std::string("0aff"); }};
  std::shared_ptr<int> keep_ = std::make_shared<int>(0);
  std::shared_ptr<MJPEGDecoder> bridge_;
  std::vector<std::string> commands_;
  std::shared_ptr<CameraView> screen_;
  std::shared_ptr<platform::NavigationController> navigation_;
};

}  // namespace testsupport

#endif  // TESTS_CAMERA_APP_LIVE_LIVE_FIXTURE_H_
