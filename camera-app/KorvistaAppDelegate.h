// The camera application's delegate and hub: it restores the settings at
// launch, logs the user in each time the application becomes active (the
// remembered cookie, or the login screen), loads the camera list, makes the
// camera client bridge and shows the camera screen, asks the service every
// kRecordingStatusInterval seconds for the cameras' recording and light
// state, and tears the session down when the application resigns. It keeps
// the alarm events, the account messages and the push notifications, and
// pushes the settings, usage, event list and event viewer screens. Screens
// reach it through narrow interfaces (AccountNavigator, CameraViewNavigator,
// SettingsNavigator, EventNavigator), the bridge through BridgeDelegate; it
// drives the camera screen through CameraScreen.
//
// Invariants (main thread, except setMiniature):
// - One session attempt at a time: every resume or suspension starts a new
//   attempt, and a reply of an earlier one is dropped. Two resumes without
//   a suspension between them are one (the platform sends two on a return
//   from the background).
// - At most one status timer runs; it runs only while the camera screen of
//   the current session is up. Four failed status checks in a row end the
//   session with the communication-problem alert; any reply clears the
//   count.
// - The bridge lives from the first camera list of a session until the
//   suspension or a communication problem, which disconnect and drop it.
// - The cameras are changed and looked up on the main thread only; what
//   the bridge's event-loop thread hands over is posted there first, and an
//   unknown camera id is ignored.
// - The password is never stored; "rememberMe" holds the service's cookie
//   only while "savePassword" is on.
// - A push payload that launched the application is handled once.
// - The live screen's bridge is null while no session holds a bridge; the
//   settings, usage, event list and event viewer screens are made on first
//   use and kept.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Application.h"
#include "platform/Localization.h"
#include "platform/NotificationCenter.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "camera-app/bridge/BridgeDelegate.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera-app/screens/AccountNavigator.h"
#include "camera-app/screens/CameraScreen.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "camera-app/screens/DecoderLiveBridge.h"
#include "camera-app/screens/EventNavigator.h"
#include "camera-app/screens/SettingsNavigator.h"
#include "camera-app/service/REST.h"
#include "camera-app/state/AccountMessages.h"
#include "camera-app/state/CameraObject.h"
#include "camera-app/state/EventStore.h"
#include "camera-app/state/PushNotifications.h"
#include "camera-app/state/UsageCounters.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Window.h"

class AccountView;
class EventListView;
class ImageView;
class SettingsView;
class UsageView;
namespace platform {
class MainLoop;
}
class CommunicationProblemAlertView;
class MaintenanceViewController;
namespace uicommon {
class WaitingModalView;
}

// Notification name (sender: the delegate's current camera).
extern const char* const kCurrentCameraChange;

class KorvistaAppDelegate : public platform::ApplicationDelegate,
                            public AccountNavigator,
                            public CameraViewNavigator,
                            public SettingsNavigator,
                            public EventNavigator,
                            public BridgeDelegate,
                            public std::enable_shared_from_this<KorvistaAppDelegate> {
 public:
  // Defaults keys (the view preferences are under the camera id).
  static constexpr const char* kUsernameKey = "username";
  static constexpr const char* kSavePasswordKey = "savePassword";
  static constexpr const char* kRememberMeKey = "rememberMe";
  static constexpr const char* kDevTokenKey = "devtoken";
  static constexpr const char* kMessageIdsKey = "messageids";
  static constexpr const char* kCurrentCameraKey = "currentcamera";
  static constexpr const char* kLandscapeDisplayModeKey = "landscapedisplaymode";
  static constexpr int kLandscapeMultiple = 4;
  static constexpr int kLandscapeSingle = 1;
  static constexpr double kRecordingStatusInterval = 15.0;
  static constexpr int kStatusFailuresTolerated = 3;
  static constexpr const char* kVersion = "3.2.1";

  using BridgeFactory = std::function<std::shared_ptr<MJPEGDecoder>(
      BridgeDelegate& delegate, const std::string& serviceUrl, const std::string& sessionId,
      MJPEGDecoder::NextFrameCallback nextFrame)>;
  using CameraScreenFactory = std::function<std::shared_ptr<CameraScreen>(const std::shared_ptr<CameraObject>& camera)>;

  struct Settings {
    // "http://<host>[:port]/app".
    std::string serviceBaseUrl;
    std::shared_ptr<platform::UserDefaults> defaults;
    // Null: the shared one.
    std::shared_ptr<platform::NotificationCenter> center;
    std::shared_ptr<platform::Window> window;
    // Picks the maintenance text.
    std::string languageCode = "en";
    // Null: the live CameraView; null: MJPEGDecoder::create.
    CameraScreenFactory makeCameraScreen;
    BridgeFactory makeBridge;
  };

  static std::shared_ptr<KorvistaAppDelegate> create(Settings settings);
  explicit KorvistaAppDelegate(Settings settings);
  ~KorvistaAppDelegate() override;
  KorvistaAppDelegate(const KorvistaAppDelegate&) = delete;
  KorvistaAppDelegate& operator=(const KorvistaAppDelegate&) = delete;

  // Application events.
  bool didFinishLaunching(const platform::LaunchOptions& options) override;
  void didBecomeActive() override { handleResumeApplication(); }
  void willEnterForeground() override { handleResumeApplication(); }
  void willResignActive() override { handleSuspendApplication(); }
  void didEnterBackground() override { handleSuspendApplication(); }
  void willTerminate() override;
  void didRegisterForRemoteNotifications(const std::string& token) override;
  void didFailToRegisterForRemoteNotifications(int code, const std::string& text) override;
  void didReceiveRemoteNotification(const platform::UserInfo& payload) override;

  // The session.
  void handleResumeApplication();
  void handleSuspendApplication();
  void restart();
  void loginWithRememberedCredentials();
  void checkRememberMeResult(const std::optional<platform::Value>& reply);
  void showAccountView();
  void showCameraView();
  // The cameras of a camera list; false for a failed list.
  bool parseConfiguration(const std::optional<platform::Value>& reply);
  void periodicRecordingStatusCheck();
  void getRecordingStatusResult(const std::optional<platform::Value>& reply);

  // AccountNavigator.
  std::string username() const override { return username_; }
  bool savePassword() const override { return savePassword_; }
  void setUsername(const std::string& username) override { username_ = username; }
  void setSavePassword(bool save) override { savePassword_ = save; }
  void setRememberMeCookie(const std::string& cookie) override { rememberMeCookie_ = cookie; }
  void forgetRememberMeCookie() override;
  void saveSettings() override;
  void setSubscriptionValidToFromString(const std::string& text) override;
  void setSessionId(const std::string& sessionId) override;
  void authenticate(const std::string& username, const std::string& password, bool rememberMe,
                    Reply reply) override;
  void getCameras(Reply reply) override;
  bool handleMaintenance(const std::optional<platform::Value>& reply) override;
  void hideAccountView() override;
  void getCamerasResult(const std::optional<platform::Value>& reply) override;
  void reloadWithConfiguration(const platform::Value& reply) override;
  void communicationProblem() override;
  void popToCameraView(bool animated) override;
  // Also SettingsNavigator's.
  void showAlert(const std::string& title, const std::string& message, const std::string& button) override;
  std::shared_ptr<platform::Window> window() const override { return window_; }

  // CameraViewNavigator.
  LiveBridge* bridge() override { return liveBridge_.get(); }
  std::shared_ptr<platform::NotificationCenter> notifications() override { return center_; }
  std::vector<std::shared_ptr<CameraObject>> camerasOrdered() const override { return camerasOrdered_; }
  std::shared_ptr<CameraObject> currentCamera() const override { return cameraObject_; }
  void selectCamera(uint32_t cameraId) override;
  bool isLandscapeDisplayModeMultiple() const override;
  void switchLandscapeDisplayMode(bool multiple, const std::shared_ptr<CameraObject>& camera) override;
  int32_t sessionKBytesCounterAll() const override { return counters_->sessionKBytesCounterAll(); }
  void openUsage(const std::shared_ptr<CameraObject>& camera) override;
  void openSettings() override;
  void openEvents() override;

  // SettingsNavigator.
  void stopVideo(unsigned cameraId) override;
  std::weak_ptr<AccountNavigator> accountNavigator() override { return weak_from_this(); }
  std::shared_ptr<UsageCounters> usageCounters() override { return counters_; }
  std::string versionString() const override { return kVersion; }
  void openURL(const std::string& url) override;
  void popViewController(bool animated) override;

  // EventNavigator.
  const EventStore& eventStore() const override { return *events_; }
  std::shared_ptr<platform::NotificationCenter> notifications() const override { return center_; }
  void getEvents() override { events_->getEvents(); }
  void removeEvent(const std::shared_ptr<EventData>& event) override { events_->removeEvent(event); }
  void showEvent(const std::shared_ptr<EventData>& event, bool singleView) override;

  // BridgeDelegate.
  void addUsage(int kilobytes) override { counters_->addUsage(kilobytes); }
  std::shared_ptr<BridgeCamera> getCameraObject(unsigned cameraId) const override { return camera(cameraId); }
  void setMiniature(const std::string& jpeg, unsigned cameraId) override;
  void cameraReadySignal(const std::shared_ptr<BridgeCamera>& camera) override;

  // What the screens read and send.
  std::shared_ptr<CameraObject> camera(uint32_t cameraId) const;
  const std::map<uint32_t, std::shared_ptr<CameraObject>>& cameras() const { return cameras_; }
  const std::shared_ptr<CameraObject>& cameraObject() const { return cameraObject_; }
  void setCameraObject(const std::shared_ptr<CameraObject>& camera);
  void sendCommand(const std::string& word, uint32_t cameraId);
  void getMiniatureForCamera(const std::shared_ptr<CameraObject>& camera);
  void stopVideo(const std::shared_ptr<CameraObject>& camera);
  void requestImage(const std::shared_ptr<CameraObject>& camera, bool inLandscape);
  void ctrlVideoRecording(const std::string& action, uint32_t cameraId);
  UsageCounters& counters() { return *counters_; }
  EventStore& events() { return *events_; }
  PushNotifications& pushNotifications() { return *push_; }
  AccountMessages& accountMessages() { return *messages_; }
  // The account messages with the device's language and the version.
  void getAccountMessages();
  // Opens the event a push payload names (GET /kv/event/<id>).
  void handleRemoteNotification(const platform::UserInfo& payload) { push_->handleRemoteNotification(payload); }
  void openEvent(int64_t eventId);
  korvista::REST& rest() { return rest_; }
  const std::shared_ptr<MJPEGDecoder>& decoder() const { return decoder_; }
  const std::shared_ptr<CameraScreen>& cameraView() const { return cameraView_; }
  const std::shared_ptr<platform::NavigationController>& navigationController() const { return navigationController_; }
  const std::shared_ptr<AccountView>& accountView() const { return accountView_; }
  const std::shared_ptr<MaintenanceViewController>& maintenanceView() const { return maintenance_; }
  const std::shared_ptr<uicommon::WaitingModalView>& waitingModalView() const { return waitingModalView_; }
  const std::shared_ptr<CommunicationProblemAlertView>& communicationProblemAlert() const { return commAlert_; }
  // Made on first use.
  const std::shared_ptr<EventListView>& eventListView() const { return eventList_; }
  const std::shared_ptr<ImageView>& eventViewer() const { return viewer_; }
  const std::shared_ptr<SettingsView>& settingsView() const { return settingsView_; }
  const std::shared_ptr<UsageView>& usageView() const { return usageView_; }
  const std::string& sessionId() const { return sessionId_; }
  const std::string& rememberMeCookie() const { return rememberMeCookie_; }
  // Seconds since 1970; none when the login gave no readable date.
  std::optional<double> subscriptionValidTo() const { return subscriptionValidTo_; }
  bool statusTimerRunning() const { return statusTimer_ && statusTimer_->isValid(); }
  int statusFailures() const { return statusFailures_; }
  // The service's base URL (getKorvistaUrl).
  const std::string& serviceBaseUrl() const { return settings_.serviceBaseUrl; }
  // The push token as lower-case hexadecimal; empty without one.
  std::string tokenAsString() const { return push_ ? push_->tokenAsString() : std::string(); }

 private:
  // A reply for `attempt` reaches `handler` only while that attempt is the
  // current one.
  template <typename Handler>
  korvista::REST::Callback forAttempt(Handler handler);
  // The login screen's replies count only for a login begun in this
  // attempt while active.
  bool loginCurrent() const { return resumed_ && loginAttempt_ == attempt_; }
  void camerasArrived(const std::optional<platform::Value>& reply);
  void stopStatusTimer();
  void dropBridge();
  // Pushes the screen (animated) unless the stack holds it already.
  void pushOnce(const std::shared_ptr<platform::ViewController>& screen);
  void dismissWaitingView(bool animated);
  void makeRoot(const std::shared_ptr<platform::ViewController>& controller);
  void restoreCurrentCamera();
  CameraObject::Environment cameraEnvironment();

  Settings settings_;
  std::shared_ptr<platform::NotificationCenter> center_;
  std::shared_ptr<platform::Window> window_;
  std::weak_ptr<platform::MainLoop> mainLoop_;
  std::shared_ptr<const platform::Localization> strings_;
  korvista::REST rest_;
  std::shared_ptr<UsageCounters> counters_;
  std::shared_ptr<EventStore> events_;
  std::shared_ptr<AccountMessages> messages_;
  std::shared_ptr<PushNotifications> push_;
  std::shared_ptr<SettingsView> settingsView_;
  std::shared_ptr<UsageView> usageView_;
  std::shared_ptr<EventListView> eventList_;
  std::shared_ptr<ImageView> viewer_;
  std::shared_ptr<platform::NavigationController> navigationController_;
  std::shared_ptr<uicommon::WaitingModalView> waitingModalView_;
  std::shared_ptr<AccountView> accountView_;
  std::shared_ptr<MaintenanceViewController> maintenance_;
  std::shared_ptr<CommunicationProblemAlertView> commAlert_;
  std::shared_ptr<CameraScreen> cameraView_;
  std::shared_ptr<MJPEGDecoder> decoder_;
  // Over decoder_, made and dropped with it.
  std::unique_ptr<DecoderLiveBridge> liveBridge_;
  std::map<uint32_t, std::shared_ptr<CameraObject>> cameras_;
  std::vector<std::shared_ptr<CameraObject>> camerasOrdered_;
  std::shared_ptr<CameraObject> cameraObject_;
  std::shared_ptr<platform::Timer> statusTimer_;
  int statusFailures_ = 0;
  unsigned attempt_ = 0;
  unsigned loginAttempt_ = 0;
  bool resumed_ = false;
  platform::LaunchOptions launchOptions_;
  bool launchPayloadHandled_ = false;
  // The attempt whose camera screen shows; an event a push opens before
  // then waits in pendingEventId_ for it (the newest push wins).
  std::optional<unsigned> cameraScreenAttempt_;
  std::optional<int64_t> pendingEventId_;
  std::string username_;
  bool savePassword_ = false;
  std::string rememberMeCookie_;
  std::string sessionId_;
  std::optional<double> subscriptionValidTo_;
};
