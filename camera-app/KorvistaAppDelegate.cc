/*
 * Runs the camera application's session, from login through the camera list to the camera screen,
 * and tears it down again. restart() logs in with the remembered cookie or shows the account
 * screen; a good login fetches the cameras, and their arrival builds the camera objects, the
 * bridge and the camera screen. Replies come later, so attempt_ numbers the sessions: starting or
 * ending one raises it, and callbacks made by forAttempt() drop replies that carry an older
 * number. Suspension, maintenance and communication problems stop the status timer and drop the
 * bridge, so the next camera list has to make both anew.
 */
#include "camera-app/KorvistaAppDelegate.h"

#include <algorithm>
#include <utility>

#include "platform/CookieStorage.h"
#include "platform/DateFormat.h"
#include "platform/Image.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Url.h"
#include "camera-app/screens/AccountView.h"
#include "camera-app/screens/CameraView.h"
#include "camera-app/screens/CommunicationProblemAlertView.h"
#include "camera-app/screens/EventListView.h"
#include "camera-app/screens/ImageView.h"
#include "camera-app/screens/MaintenanceViewController.h"
#include "camera-app/screens/SettingsView.h"
#include "camera-app/screens/UsageView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "ui-common/WaitingModalView.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/RootViewController.h"

const char* const kCurrentCameraChange = "kCurrentCameraChange";

namespace {

void log(const std::string& line) { platform::Log::write(line); }

// A camera list the service did not give: no reply, not an object, or its
// own failure status.
bool cameraListFailed(const std::optional<platform::Value>& reply) {
  // A reply without a status passes: an empty optional is not equal to "ERROR".
  return !reply || !reply->isObject() || reply->getString("status") == std::optional<std::string>("ERROR");
}

// A camera id written as decimal text, nothing else.
std::optional<uint32_t> idFromText(const std::string& text) {
  // Ten digits are enough for 4294967295, the largest id, and keep the sum at or below 9999999999,
  // far from overflowing 64 bits. The check after the loop then refuses "4294967296".
  if (text.empty() || text.size() > 10) return std::nullopt;
  uint64_t id = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // For "12" the value goes 0, 1, 12. Leading zeros are accepted, so "007" gives 7.
    id = id * 10 + static_cast<uint64_t>(c - '0');
  }
  if (id > UINT32_MAX) return std::nullopt;
  return static_cast<uint32_t>(id);
}

}  // namespace

// The delegate has to be owned by a shared_ptr: its callbacks rest on weak_from_this() and its
// screens on shared_from_this(), which need such an owner.
std::shared_ptr<KorvistaAppDelegate> KorvistaAppDelegate::create(Settings settings) {
  return std::make_shared<KorvistaAppDelegate>(std::move(settings));
}

// The base URL and token go to rest_ as functions, read when it asks rather than fixed here. They
// capture this because weak_from_this() is still empty during construction. The main loop is
// remembered so that setMiniature() can post to it from another thread.
KorvistaAppDelegate::KorvistaAppDelegate(Settings settings)
    : settings_(std::move(settings)),
      center_(settings_.center ? settings_.center : platform::NotificationCenter::shared()),
      window_(settings_.window),
      mainLoop_(platform::MainLoop::current()),
      strings_(cameraAppStrings()),
      rest_([this] { return settings_.serviceBaseUrl; }, [this] { return tokenAsString(); }),
      counters_(std::make_shared<UsageCounters>(settings_.defaults)) {}

// The bridge was given *this, not a weak pointer, so it is disconnected before the delegate goes
// away.
KorvistaAppDelegate::~KorvistaAppDelegate() {
  if (statusTimer_) statusTimer_->invalidate();
  if (decoder_) decoder_->disconnect();
}

// ---- Life cycle ----

bool KorvistaAppDelegate::didFinishLaunching(const platform::LaunchOptions& options) {
  if (const auto application = platform::Application::current()) application->registerForRemoteNotifications();
  statusFailures_ = 0;
  launchOptions_ = options;
  cameras_.clear();
  camerasOrdered_.clear();
  if (const auto& defaults = settings_.defaults) {
    username_ = defaults->getString(kUsernameKey).value_or("");
    savePassword_ = defaults->getBool(kSavePasswordKey).value_or(false);
    // The cookie is read only when the user chose to keep the login. restart() needs both it and a
    // username to skip the account screen.
    if (savePassword_) rememberMeCookie_ = defaults->getString(kRememberMeKey).value_or("");
  }
  // The closures below go to objects the delegate itself holds. Strong pointers in them would form
  // a cycle and keep the delegate alive for good.
  std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
  auto host = std::make_shared<EventData::Host>();
  host->baseUrl = [weak] {
    const auto self = weak.lock();
    return self ? self->settings_.serviceBaseUrl : std::string();
  };
  host->addUsage = [weak](int kilobytes) {
    if (const auto self = weak.lock()) self->addUsage(kilobytes);
  };
  host->notifications = center_;
  // Both stores are given a plain pointer to rest_, a member, so it is valid only as long as the
  // delegate exists.
  events_ = EventStore::create(&rest_, host);
  messages_ = AccountMessages::create(&rest_, settings_.defaults);
  PushNotifications::Environment push;
  push.defaults = settings_.defaults;
  push.strings = strings_;
  // A token that arrives before the camera list finds no cameras here and the loop does nothing.
  push.tokenChanged = [weak] {
    if (const auto self = weak.lock())
      for (const auto& camera : self->camerasOrdered_) camera->updateAlarmiPhoneToken();
  };
  push.openEvent = [weak](int64_t eventId) {
    if (const auto self = weak.lock()) self->openEvent(eventId);
  };
  push_ = PushNotifications::create(std::move(push));
  waitingModalView_ = std::make_shared<uicommon::WaitingModalView>();
  // The empty first controller is the floor of the stack. Suspending and restarting pop back to
  // it, which takes the old session's screens away.
  navigationController_ = platform::NavigationController::create(std::make_shared<platform::ViewController>());
  // Grey, but dark enough for the bar's white title to stay readable.
  navigationController_->navigationBar()->setTintColor(platform::Color::gray());
  makeRoot(navigationController_);
  log("AppDelegate: didFinishLaunchingWithOptions END");
  return true;
}

void KorvistaAppDelegate::handleResumeApplication() {
  // Becoming active and entering the foreground both come on a return from
  // the background: one login is enough.
  if (resumed_) return;
  // Set before restart(), because handleMaintenance() ignores replies while the application is not
  // resumed.
  resumed_ = true;
  // This overwrites the session cookie as well, so the coming login does not carry the previous
  // session's id.
  setSessionId("");
  if (const auto application = platform::Application::current()) application->setStatusBarHidden(false);
  restart();
}

// Ends the session instead of pausing it. Raising attempt_ makes forAttempt() drop replies still
// under way; then the screens, timer and bridge go. The username and remembered cookie stay, so
// the next resume can log in without asking.
void KorvistaAppDelegate::handleSuspendApplication() {
  resumed_ = false;
  ++attempt_;
  if (navigationController_) navigationController_->popToRootViewControllerAnimated(false);
  stopStatusTimer();
  dropBridge();
  if (cameraView_) cameraView_->unload();
  dismissWaitingView(false);
  // Only the maintenance screen is replaced. An account screen that is the root stays there until
  // restart() decides what to show.
  if (maintenance_ && platform::RootViewController::of(*window_) == maintenance_) makeRoot(navigationController_);
  if (commAlert_) commAlert_->hide();
  if (viewer_) viewer_->hide();
}

void KorvistaAppDelegate::willTerminate() {
  log("AppDelegate: applicationWillTerminate");
  // With the number raised, a late login or camera list reply cannot start a new timer or bridge.
  ++attempt_;
  stopStatusTimer();
  dropBridge();
}

void KorvistaAppDelegate::didRegisterForRemoteNotifications(const std::string& token) {
  if (push_) push_->didRegisterForRemoteNotifications(token);
}

void KorvistaAppDelegate::didFailToRegisterForRemoteNotifications(int code, const std::string& text) {
  if (push_) push_->didFailToRegisterForRemoteNotifications(code, text);
}

void KorvistaAppDelegate::didReceiveRemoteNotification(const platform::UserInfo& payload) {
  const auto application = platform::Application::current();
  // Any state other than Active counts as not active, and so does having no current application.
  const bool active = application && application->state() == platform::Application::State::Active;
  if (push_) push_->didReceiveRemoteNotification(payload, active);
}

// ---- The session ----

template <typename Handler>
korvista::REST::Callback KorvistaAppDelegate::forAttempt(Handler handler) {
  // Binds a handler to the session that made the request. The number is copied now and compared
  // when the reply arrives: a request made in attempt 3 is dropped if a suspension has raised
  // attempt_ to 4. The weak pointer lets the delegate go while a request is pending, and the
  // locked one keeps it alive while the handler runs.
  std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
  const unsigned attempt = attempt_;
  return [weak, attempt, handler](const korvista::REST::Reply& reply, const std::any&) {
    const auto self = weak.lock();
    if (!self) return;
    if (self->attempt_ != attempt) {
      log("AppDelegate: reply of an earlier session dropped");
      return;
    }
    handler(*self, reply);
  };
}

// Begins a new session, on resume and from the communication alert's button. attempt_ is raised
// before the login request, so that request is bound to the new number and replies to older ones
// are dropped.
void KorvistaAppDelegate::restart() {
  ++attempt_;
  stopStatusTimer();
  statusFailures_ = 0;
  counters_->resetSessionCounter();
  if (navigationController_) navigationController_->popToRootViewControllerAnimated(false);
  if (!username_.empty() && !rememberMeCookie_.empty()) {
    loginWithRememberedCredentials();
    // A login screen left by an ended session would hide the waiting view.
    makeRoot(navigationController_);
    waitingModalView_->setMessage(cameraText("Logging_in_"));
    // The view may still be up from an earlier start, and must not be presented a second time.
    if (!waitingModalView_->presentingViewController())
      navigationController_->presentViewController(waitingModalView_, false);
  } else {
    showAccountView();
  }
}

void KorvistaAppDelegate::loginWithRememberedCredentials() {
  rest_.checkRememberMe(rememberMeCookie_, weak_from_this(),
                        forAttempt([](KorvistaAppDelegate& self, const korvista::REST::Reply& reply) {
                          self.checkRememberMeResult(reply);
                        }));
}

// Sorts the login reply into four outcomes: no reply raises the communication alert, a maintenance
// message ends the session, loggedIn true goes on to the camera list, and anything else shows the
// account screen.
void KorvistaAppDelegate::checkRememberMeResult(const std::optional<platform::Value>& reply) {
  if (!reply) return communicationProblem();
  if (handleMaintenance(reply)) return;
  if (reply->getBool("loggedIn") == std::optional<bool>(true)) {
    // Has to precede getCameras(): it sets the cookie for the service's address, and sessionId_ is
    // what the bridge is later made with.
    setSessionId(reply->getString("sessionId").value_or(""));
    setSubscriptionValidToFromString(reply->getString("subscriptionValidTo").value_or(""));
    rest_.getCameras(weak_from_this(), forAttempt([](KorvistaAppDelegate& self, const korvista::REST::Reply& list) {
                       self.camerasArrived(list);
                     }));
    if (decoder_) decoder_->setLandscapeOrientation(false);
    return;
  }
  // The stored cookie stays: the service may take it again next time.
  showAccountView();
}

// The waiting view is presented by the navigation controller, so it is dismissed before the
// account screen takes that controller's place as root. The account screen is made once and
// reused.
void KorvistaAppDelegate::showAccountView() {
  dismissWaitingView(true);
  if (!accountView_) accountView_ = AccountView::create(std::weak_ptr<AccountNavigator>(shared_from_this()), true);
  makeRoot(accountView_);
}

void KorvistaAppDelegate::hideAccountView() {
  if (!loginCurrent()) return;
  // Swaps the root only while the account screen holds it, so another screen that has since taken
  // over is left alone.
  if (accountView_ && platform::RootViewController::of(*window_) == accountView_) makeRoot(navigationController_);
}

// Returns true when the reply carried a maintenance message and the session has been ended; the
// caller must then stop handling the reply. While suspended it returns false without looking, so
// no screen is changed in the background.
bool KorvistaAppDelegate::handleMaintenance(const std::optional<platform::Value>& reply) {
  if (!resumed_) return false;
  const auto text = MaintenanceViewController::messageFrom(reply, settings_.languageCode);
  if (!text) return false;
  if (!maintenance_) maintenance_ = MaintenanceViewController::create(*text);
  // The session ends here; nothing of it may stay over the screen.
  ++attempt_;
  stopStatusTimer();
  dropBridge();
  if (cameraView_) cameraView_->unload();
  dismissWaitingView(false);
  if (commAlert_) commAlert_->hide();
  makeRoot(maintenance_);
  return true;
}

// Takes a list fetched through getCameras(), whose callback has no attempt check of its own.
// loginCurrent() is asked here instead.
void KorvistaAppDelegate::getCamerasResult(const std::optional<platform::Value>& reply) {
  if (!loginCurrent()) return;
  camerasArrived(reply);
}

void KorvistaAppDelegate::camerasArrived(const std::optional<platform::Value>& reply) {
  // parseConfiguration() empties the camera list even when it fails, so after a refused list no
  // old camera is left for the next session.
  if (!reply || !parseConfiguration(reply)) return communicationProblem();
  // The bridge is made only when there is none. Every session end that drops it clears decoder_,
  // so the next list arrives here with a new session id and builds a fresh one.
  if (!decoder_) {
    std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
    MJPEGDecoder::NextFrameCallback nextFrame = [weak](const std::shared_ptr<BridgeCamera>& camera) {
      const auto self = weak.lock();
      // The static cast checks nothing: each camera the bridge reports must really be a
      // CameraObject.
      if (self && self->cameraView_) self->cameraView_->pictureArrived(std::static_pointer_cast<CameraObject>(camera));
    };
    decoder_ = settings_.makeBridge
                   ? settings_.makeBridge(*this, settings_.serviceBaseUrl, sessionId_, std::move(nextFrame))
                   : MJPEGDecoder::create(*this, settings_.serviceBaseUrl, sessionId_, std::move(nextFrame));
    liveBridge_ = std::make_unique<DecoderLiveBridge>(decoder_);
  }
  showCameraView();
}

// Replaces the whole camera list. The selection and the camera screen let go of their camera
// before the containers are cleared. False means the service gave no list; a list without devices
// is valid and leaves the account empty. Entries with ids 7, 7 and 9 give two cameras, the first 7
// and the 9.
bool KorvistaAppDelegate::parseConfiguration(const std::optional<platform::Value>& reply) {
  setCameraObject(nullptr);
  if (cameraView_) cameraView_->changeCameraObject(nullptr);
  cameras_.clear();
  camerasOrdered_.clear();
  if (cameraListFailed(reply)) return false;
  const std::optional<platform::Value> devices = reply->get("devices");
  const std::size_t count = devices && devices->isArray() ? devices->size() : 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::optional<platform::Value> entry = devices->at(i);
    if (!entry || !entry->isObject() || entry->size() == 0) continue;
    std::shared_ptr<CameraObject> camera = CameraObject::fromDictionary(*entry, cameraEnvironment());
    // One camera per id: a repeated entry would leave two objects streaming
    // for one camera.
    if (!camera || cameras_.count(camera->cameraId())) continue;
    cameras_[camera->cameraId()] = camera;
    // The map serves lookups by id, while this vector keeps the service's order, which decides the
    // camera chosen by default.
    camerasOrdered_.push_back(camera);
    camera->getDetails();
  }
  return true;
}

// Selects the camera stored by selectCamera(), or the first in the list when nothing is stored or
// that id is gone. The fallback is not written back, so the stored choice applies again once its
// camera returns. An empty list changes nothing.
void KorvistaAppDelegate::restoreCurrentCamera() {
  if (camerasOrdered_.empty()) return;
  std::shared_ptr<CameraObject> current;
  if (settings_.defaults) {
    const auto stored = settings_.defaults->getInt(kCurrentCameraKey);
    // Checked before the cast, which would cut 4294967297 down to 1 and select the wrong camera.
    if (stored && *stored >= 0 && *stored <= UINT32_MAX) current = camera(static_cast<uint32_t>(*stored));
  }
  setCameraObject(current ? current : camerasOrdered_.front());
}

void KorvistaAppDelegate::showCameraView() {
  // Assigned directly, so no change to null is announced, yet the camera restored next differs
  // from the current one and its notification is posted.
  cameraObject_ = nullptr;
  restoreCurrentCamera();
  navigationController_->popToRootViewControllerAnimated(false);
  if (cameraView_) cameraView_->unload();
  if (settings_.makeCameraScreen) {
    cameraView_ = settings_.makeCameraScreen(cameraObject_);
  } else {
    cameraView_ = CameraView::create(std::weak_ptr<CameraViewNavigator>(shared_from_this()));
  }
  // The first screen is only the stack's base: no way back to it.
  cameraView_->controller()->navigationItem().setHidesBackButton(true);
  navigationController_->pushViewController(cameraView_->controller(), false);
  // After maintenance the navigation controller is not the root.
  makeRoot(navigationController_);
  dismissWaitingView(true);
  getAccountMessages();
  // The old timer is stopped before a new one is scheduled; otherwise two would poll the service
  // side by side.
  stopStatusTimer();
  std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
  statusTimer_ = platform::Timer::schedule(kRecordingStatusInterval, true, weak, [weak] {
    if (const auto self = weak.lock()) self->periodicRecordingStatusCheck();
  });
  // Must come before the two blocks below: openEvent() compares this number with attempt_ and
  // would only put the event back among the pending.
  cameraScreenAttempt_ = attempt_;
  if (launchOptions_.remoteNotification && !launchPayloadHandled_) {
    // The launch options outlive the session, so the flag keeps a later camera screen from
    // handling the same notification again.
    launchPayloadHandled_ = true;
    handleRemoteNotification(*launchOptions_.remoteNotification);
  }
  if (pendingEventId_) {
    const int64_t eventId = *pendingEventId_;
    // Copied and cleared first, because openEvent() may fill pendingEventId_ again.
    pendingEventId_.reset();
    openEvent(eventId);
  }
}

void KorvistaAppDelegate::openEvent(int64_t eventId) {
  // Before the session's camera screen there is no cookie to ask with and
  // the viewer would go under the login screen: the event waits for it.
  if (cameraScreenAttempt_ != attempt_) {
    // There is room for one event: a later one replaces it, and showCameraView() opens whichever
    // came last.
    pendingEventId_ = eventId;
    return;
  }
  std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
  events_->getEventDetails(eventId, [weak](const std::shared_ptr<EventData>& event) {
    const auto self = weak.lock();
    if (!self) return;
    if (!event) {
      log("getEventDetails HTTP request has failed!");
      return;
    }
    self->showEvent(event, true);
  });
}

void KorvistaAppDelegate::reloadWithConfiguration(const platform::Value& reply) {
  if (!loginCurrent()) return;
  // A failed list must not empty the account the camera screen shows.
  if (cameraListFailed(reply)) return communicationProblem();
  // The result can be ignored: a failed list is the one case that returns false, and it was ruled
  // out just above.
  parseConfiguration(reply);
  setCameraObject(nullptr);
  restoreCurrentCamera();
  if (cameraView_) {
    cameraView_->changeCameraObject(cameraObject_);
    cameraView_->reload();
  }
  // Unlike after a new login, an existing bridge is kept and told the current session id.
  if (decoder_) decoder_->reconfigureWithSessionId(sessionId_);
  getAccountMessages();
}

// Ends the session and leaves the next step to the user: nothing is retried until the alert's
// action calls restart(). Raising attempt_ first means that other replies of the same session
// cannot bring its screens back.
void KorvistaAppDelegate::communicationProblem() {
  ++attempt_;
  stopStatusTimer();
  // A disconnected bridge never streams again: the next camera list makes
  // a new one.
  dropBridge();
  if (cameraView_) cameraView_->unload();
  dismissWaitingView(false);
  if (!commAlert_) {
    std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
    commAlert_ = CommunicationProblemAlertView::create([weak] {
      if (const auto self = weak.lock()) self->restart();
    });
  }
  commAlert_->show();
}

void KorvistaAppDelegate::periodicRecordingStatusCheck() {
  rest_.getRecordingStatus(weak_from_this(),
                           forAttempt([](KorvistaAppDelegate& self, const korvista::REST::Reply& reply) {
                             self.getRecordingStatusResult(reply);
                           }));
}

// Applies one status poll to the cameras. The reply is an object whose keys are camera ids as
// text. Keys that are not ids, ids not in the list and entries that are not objects are skipped
// without counting as failures.
void KorvistaAppDelegate::getRecordingStatusResult(const std::optional<platform::Value>& reply) {
  if (!reply || !reply->isObject()) {
    log("RecordingStatus query has failed");
    // Counted first, then compared: with a tolerance of 2, the third failure in a row would raise
    // the alert. A good reply sets the count back to zero, so scattered failures do not add up.
    if (++statusFailures_ > kStatusFailuresTolerated) communicationProblem();
    return;
  }
  statusFailures_ = 0;
  for (const std::string& key : reply->keys()) {
    const auto id = idFromText(key);
    const auto found = id ? camera(*id) : nullptr;
    const auto entry = reply->get(key);
    if (!found || !entry || !entry->isObject()) continue;
    // A null member leaves that state alone; a missing or mistyped one is off.
    const auto recording = entry->get("recording");
    // So {"recording": null} leaves recording as it was but turns illumination off, since that
    // member is missing.
    if (!recording || !recording->isNull()) found->updateRecordingStatus(entry->getBool("recording").value_or(false));
    const auto illumination = entry->get("illumination");
    if (!illumination || !illumination->isNull())
      found->updateIlluminationStatus(entry->getBool("illumination").value_or(false));
  }
}

// ---- The account ----

void KorvistaAppDelegate::forgetRememberMeCookie() {
  // Both copies have to go: with the member left, the next saveSettings() could store the cookie
  // again.
  rememberMeCookie_.clear();
  if (settings_.defaults) settings_.defaults->remove(kRememberMeKey);
}

void KorvistaAppDelegate::saveSettings() {
  const auto& defaults = settings_.defaults;
  if (!defaults) return;
  // One write for the three keys: a login waits for it.
  platform::UserDefaults::Batch batch(*defaults);
  defaults->setString(kUsernameKey, username_);
  defaults->setBool(kSavePasswordKey, savePassword_);
  // Without the user's consent or without a cookie the key is removed, so one stored by an earlier
  // login does not survive.
  if (savePassword_ && !rememberMeCookie_.empty())
    defaults->setString(kRememberMeKey, rememberMeCookie_);
  else
    defaults->remove(kRememberMeKey);
}

// Text that does not fit the pattern clears the date rather than keeping the previous one.
void KorvistaAppDelegate::setSubscriptionValidToFromString(const std::string& text) {
  static const auto format = platform::DateFormat::create("yyyy-MM-dd HH:mm:ss");
  const auto seconds = format ? format->parse(text) : std::nullopt;
  subscriptionValidTo_ = seconds ? std::optional<double>(static_cast<double>(*seconds)) : std::nullopt;
}

// Keeps the id for the bridge and writes it to the shared cookie storage for requests. If the base
// URL cannot be parsed, only the member changes.
void KorvistaAppDelegate::setSessionId(const std::string& sessionId) {
  sessionId_ = sessionId;
  const auto url = platform::Url::parse(settings_.serviceBaseUrl);
  if (!url) return;
  platform::Cookie cookie;
  cookie.name = "JSESSIONID";
  cookie.value = sessionId;
  cookie.domain = url->host();
  // A base URL ending in "/app" limits the cookie to that path; one without a path gives "/".
  cookie.path = url->path().empty() ? "/" : url->path();
  platform::CookieStorage::shared().setCookie(cookie);
}

void KorvistaAppDelegate::authenticate(const std::string& username, const std::string& password, bool rememberMe,
                                       Reply reply) {
  // Notes the attempt this login belongs to. The reply is passed on unconditionally, not through
  // forAttempt(), so whoever acts on it has to ask whether the login is still current.
  loginAttempt_ = attempt_;
  rest_.authenticate(username, password, rememberMe, weak_from_this(),
                     [reply](const korvista::REST::Reply& result, const std::any&) { reply(result); });
}

void KorvistaAppDelegate::getCameras(Reply reply) {
  rest_.getCameras(weak_from_this(),
                   [reply](const korvista::REST::Reply& result, const std::any&) { reply(result); });
}

void KorvistaAppDelegate::popToCameraView(bool animated) {
  if (cameraView_) navigationController_->popToViewController(cameraView_->controller().get(), animated);
}

void KorvistaAppDelegate::popViewController(bool animated) {
  if (navigationController_) navigationController_->popViewControllerAnimated(animated);
}

void KorvistaAppDelegate::openURL(const std::string& url) {
  if (const auto application = platform::Application::current()) application->openInBrowser(url);
}

void KorvistaAppDelegate::getAccountMessages() {
  messages_->getAccountMessages(settings_.languageCode, versionString());
}

// ---- The screens pushed over the camera screen ----

void KorvistaAppDelegate::pushOnce(const std::shared_ptr<platform::ViewController>& screen) {
  // A second touch before the first push settled must not stack it twice.
  const auto& stack = navigationController_->viewControllers();
  if (std::find(stack.begin(), stack.end(), screen) != stack.end()) return;
  navigationController_->pushViewController(screen, true);
}

void KorvistaAppDelegate::openSettings() {
  if (!navigationController_) return;
  // Made once and kept. pushOnce() compares pointers, so it recognises a second push only because
  // the same screen object is reused.
  if (!settingsView_) settingsView_ = SettingsView::create(std::weak_ptr<SettingsNavigator>(shared_from_this()), center_);
  pushOnce(settingsView_);
}

void KorvistaAppDelegate::openUsage(const std::shared_ptr<CameraObject>&) {
  if (!navigationController_) return;
  if (!usageView_) usageView_ = UsageView::create(std::weak_ptr<SettingsNavigator>(shared_from_this()));
  pushOnce(usageView_);
}

void KorvistaAppDelegate::openEvents() {
  if (!navigationController_) return;
  if (!eventList_) eventList_ = EventListView::create(std::weak_ptr<EventNavigator>(shared_from_this()));
  const auto& stack = navigationController_->viewControllers();
  // Tested here as well as in pushOnce(), so that a second touch does not fetch the events again
  // or put the list back to waiting.
  if (std::find(stack.begin(), stack.end(), eventList_) != stack.end()) return;
  getEvents();
  eventList_->showWaiting();
  pushOnce(eventList_);
}

void KorvistaAppDelegate::showEvent(const std::shared_ptr<EventData>& event, bool singleView) {
  if (!event || !navigationController_) return;
  if (!viewer_) viewer_ = ImageView::create(std::weak_ptr<EventNavigator>(shared_from_this()));
  // One viewer serves all events: when it is already on top, it changes its event without a new
  // push.
  viewer_->showEvent(event, singleView);
  if (navigationController_->topViewController() != viewer_) navigationController_->pushViewController(viewer_, true);
}

void KorvistaAppDelegate::showAlert(const std::string& title, const std::string& message, const std::string& button) {
  platform::AlertView::create(title, message, {}, button, {})->show();
}

// ---- Cameras ----

std::shared_ptr<CameraObject> KorvistaAppDelegate::camera(uint32_t cameraId) const {
  const auto it = cameras_.find(cameraId);
  return it == cameras_.end() ? nullptr : it->second;
}

void KorvistaAppDelegate::setMiniature(const std::string& jpeg, unsigned cameraId) {
  // Event-loop thread: the cameras are only read on main.
  const auto loop = mainLoop_.lock();
  if (!loop) return;
  std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
  // The picture and id are captured by copy because the task runs after this call has returned.
  // The camera is looked up only then, so one removed meanwhile is simply not found.
  loop->post([weak, jpeg, cameraId] {
    const auto self = weak.lock();
    const auto found = self ? self->camera(cameraId) : nullptr;
    // The picture is dropped when no one has set the camera's callback, and likewise when the
    // bytes do not decode to an image.
    if (!found || !found->miniatureView) return;
    if (auto image = platform::Image::fromBytes(jpeg)) found->miniatureView(*image);
  });
}

void KorvistaAppDelegate::cameraReadySignal(const std::shared_ptr<BridgeCamera>& camera) {
  // Only the selected camera is asked for pictures. Ids are compared rather than pointers, so an
  // object from an earlier list still matches.
  if (camera && cameraObject_ && camera->cameraId() == cameraObject_->cameraId() && decoder_)
    decoder_->requestImage(camera, false);
}

void KorvistaAppDelegate::setCameraObject(const std::shared_ptr<CameraObject>& camera) {
  // Setting the same camera again posts nothing. Otherwise the member changes before the
  // notification goes out, so observers who ask for the current camera get the new one.
  if (camera == cameraObject_) return;
  cameraObject_ = camera;
  center_->post(kCurrentCameraChange, camera.get());
}

void KorvistaAppDelegate::selectCamera(uint32_t cameraId) {
  const auto found = camera(cameraId);
  if (!found || found == cameraObject_) return;
  setCameraObject(found);
  // Only this deliberate choice is stored; selections made by restoreCurrentCamera() are not.
  if (settings_.defaults) settings_.defaults->setInt(kCurrentCameraKey, cameraId);
  if (cameraView_) cameraView_->changeCameraObject(found);
}

void KorvistaAppDelegate::sendCommand(const std::string& word, uint32_t cameraId) {
  const auto found = camera(cameraId);
  if (decoder_ && found) decoder_->sendControlCommand(word, found);
}

void KorvistaAppDelegate::getMiniatureForCamera(const std::shared_ptr<CameraObject>& camera) {
  if (decoder_ && camera) decoder_->getMiniatureForCamera(camera);
}

// An unknown id becomes a null camera, which the other overload ignores.
void KorvistaAppDelegate::stopVideo(unsigned cameraId) { stopVideo(camera(cameraId)); }

void KorvistaAppDelegate::stopVideo(const std::shared_ptr<CameraObject>& camera) {
  if (decoder_ && camera) decoder_->stopVideo(camera);
}

void KorvistaAppDelegate::requestImage(const std::shared_ptr<CameraObject>& camera, bool inLandscape) {
  if (!camera) {
    log("camera " + (cameraObject_ ? cameraObject_->cameraname() : std::string()) + " is invalid");
    return;
  }
  if (decoder_) decoder_->requestImage(camera, inLandscape);
}

bool KorvistaAppDelegate::isLandscapeDisplayModeMultiple() const {
  // With no stored mode the empty optional does not equal kLandscapeMultiple, so single display is
  // the default.
  return settings_.defaults && settings_.defaults->getInt(kLandscapeDisplayModeKey) == kLandscapeMultiple;
}

void KorvistaAppDelegate::switchLandscapeDisplayMode(bool multiple, const std::shared_ptr<CameraObject>& camera) {
  if (multiple == isLandscapeDisplayModeMultiple()) return;
  if (settings_.defaults) settings_.defaults->setInt(kLandscapeDisplayModeKey, multiple ? kLandscapeMultiple : kLandscapeSingle);
  // Leaving the multiple display makes the given camera the current one, without storing it as
  // selectCamera() would.
  if (!multiple && camera) setCameraObject(camera);
  if (cameraView_) cameraView_->changeLandscapeMode(multiple, camera);
}

void KorvistaAppDelegate::ctrlVideoRecording(const std::string& action, uint32_t cameraId) {
  // The reply is ignored; a changed recording state reaches the camera with a later status poll.
  rest_.setRecordingAction(action, cameraId, weak_from_this(), [](const korvista::REST::Reply&, const std::any&) {});
}

// ---- Helpers ----

void KorvistaAppDelegate::stopStatusTimer() {
  if (statusTimer_) statusTimer_->invalidate();
  statusTimer_.reset();
}

void KorvistaAppDelegate::dropBridge() {
  // liveBridge_ is built from decoder_ and the two are set and cleared together, so testing one is
  // enough. Clearing decoder_ is also what makes camerasArrived() build a new bridge.
  if (!decoder_) return;
  decoder_->disconnect();
  decoder_.reset();
  liveBridge_.reset();
}

void KorvistaAppDelegate::dismissWaitingView(bool animated) {
  // Without this test, the dismissal could hit some other view the navigation controller is
  // presenting.
  if (waitingModalView_ && waitingModalView_->presentingViewController())
    navigationController_->dismissViewControllerAnimated(animated);
}

void KorvistaAppDelegate::makeRoot(const std::shared_ptr<platform::ViewController>& controller) {
  // Setting the current root again does nothing, so callers can ask for a screen without checking
  // what is shown.
  if (!window_ || !controller || platform::RootViewController::of(*window_) == controller) return;
  platform::RootViewController::set(window_, controller);
}

// Gives each camera plain pointers to rest_, the defaults and the strings, which the delegate's
// members keep alive, so a camera must not use them after the delegate is gone. The two functions
// hold it weakly because it owns the cameras.
CameraObject::Environment KorvistaAppDelegate::cameraEnvironment() {
  CameraObject::Environment env;
  env.rest = &rest_;
  env.defaults = settings_.defaults.get();
  env.notifications = center_;
  env.strings = strings_.get();
  std::weak_ptr<KorvistaAppDelegate> weak = weak_from_this();
  env.sendCommand = [weak](const std::string& word, uint32_t cameraId) {
    if (const auto self = weak.lock()) self->sendCommand(word, cameraId);
  };
  env.ctrlVideoRecording = [weak](const std::string& action, uint32_t cameraId) {
    if (const auto self = weak.lock()) self->ctrlVideoRecording(action, cameraId);
  };
  return env;
}
