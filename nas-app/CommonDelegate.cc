/*
 * Drives the application around the stel client: launch prepares callbacks, queues and uploads,
 * then a login leads to the device list or, if a file was opened with the application, to the
 * device chooser. Client setup, the remembered login and the periodic refresh share one serial
 * work queue and so start in the order they were queued. Entering the background stops a logged-in
 * client, and returning repeats setup and login. Screens are shown through the window and
 * navigation controller that the subclass supplies, and Common holds the session state they share.
 */
#include "nas-app/CommonDelegate.h"

#include <utility>

#include "platform/Format.h"
#include "platform/Log.h"
#include "nas/client/stel.h"
#include "nas-app/cells/FileTableViewCell.h"
#include "nas-app/screens/AccountView.h"
#include "nas-app/screens/DeviceListView.h"
#include "nas-app/screens/DeviceSelectionView.h"
#include "nas-app/screens/DirListView.h"
#include "nas-app/screens/DirectorySelectionView.h"
#include "nas-app/screens/LicencesViewController.h"
#include "nas-app/screens/RegistrationView.h"
#include "nas-app/screens/SingleDeviceLoadViewController.h"
#include "nas-app/screens/TermsViewController.h"
#include "nas-app/transfer/UploadQueue.h"
#include "ui-common/WaitingModalView.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/RootViewController.h"

namespace {

void log(const std::string& line) { platform::Log::write(line); }

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

}  // namespace

CommonDelegate::CommonDelegate(std::shared_ptr<Common> common, CacheLocations cache)
    : common_(std::move(common)), cache_(std::move(cache)) {}

CommonDelegate::~CommonDelegate() {
  // The timer repeats, so it has to be stopped here rather than left firing for a delegate that is
  // gone.
  if (refreshDeviceListTimer_) refreshDeviceListTimer_->invalidate();
}

// ---- Launch and life cycle ----

bool CommonDelegate::didFinishLaunching(const platform::LaunchOptions& options) {
  // Both receivers are registered before stelInit, so a delegate is in place before the client can
  // report anything. shared_from_this needs a shared_ptr that already owns the object, which is
  // why this cannot move to the constructor.
  StelCallbackBridge::setDelegate(std::static_pointer_cast<StelDelegateReceiver>(shared_from_this()));
  common_->setDelegate(std::static_pointer_cast<CommonDelegateInterface>(shared_from_this()));
  stelInit();
  if (const auto window = getWindow()) common_->screenBounds = window->frame().size;
  waitingModalView_ = std::make_shared<uicommon::WaitingModalView>();
  waitingModalView_->setTransparentBackground(true);
  if (options.url && startsWith(*options.url, "file:")) common_->launchedFileURL = options.url;
  // Has to exist before the upload queue is built with it and before setupStel posts its first
  // task.
  workQueue_ = platform::DispatchQueue::serial(kWorkQueueLabel);
  notifications_ = std::make_unique<platform::LocalNotifications>(platform::Application::current());
  std::weak_ptr<CommonDelegate> weak = shared_from_this();
  // The folders are read at this point, so setUploadFolders has to be called before launch. The
  // delegate owns the upload queue, and a strong capture in the notification callback would keep
  // both alive for good.
  uploadQueue_ = UploadQueue::create({common_, workQueue_, DbHelper::databasePath(documentsDirectory_),
                                      uploadsDirectory_, [weak](const std::string& title, const std::string& message) {
                                        if (const auto self = weak.lock()) self->showNotificationWithTitle(title, message);
                                      }});
  initStelvaneAndLogIn();
  prepareDatabase();
  isCameraAvailable_ = platform::ImagePickerController::isSourceTypeAvailable(platform::ImagePickerSource::Camera);
  isGalleryAvailable_ =
      platform::ImagePickerController::isSourceTypeAvailable(platform::ImagePickerSource::PhotoLibrary);
  return true;
}

bool CommonDelegate::openUrl(const std::string& url, const std::string& sourceApplication) {
  log("Document url: " + url + " sourceApplication: " + sourceApplication);
  // The URL is only remembered here; showMainView looks at it after the next login and then offers
  // the device chooser instead of the list.
  if (startsWith(url, "file:")) common_->launchedFileURL = url;
  return true;
}

void CommonDelegate::didFailToOpenFile(const platform::FileRefusal& refusal) {
  log(std::string("Document refused") + (refusal.tooLarge ? ": too large" : ""));
  alertFileRefused(refusal);
}

void CommonDelegate::alertFileRefused(const platform::FileRefusal& refusal) {
  if (!refusal.tooLarge) return alertWithMessage(localized("FileUploadError"));
  // The limit is put into the message in readable form, formatted like the sizes in the file list.
  // A refusal for another reason has no limit to show and gets the general upload error above.
  const std::string limit = FileTableViewCell::formatSize(static_cast<int64_t>(refusal.limit));
  alertWithMessage(platform::format(localized("FileTooLargeToUpload"), {limit}));
}

void CommonDelegate::willResignActive() {
  dismissModalWaitingView();
  common_->center().post(kStopProcessing);
}

void CommonDelegate::didEnterBackground() {
  cancelRefreshDeviceListTimer();
  // An opened file counts for one stay in the foreground. If it is still waiting now, it is
  // dropped, and the next login leads to the device list unless another file is opened first.
  common_->launchedFileURL.reset();
  isFilePreviewON_ = false;
  if (uploadQueue_) uploadQueue_->didEnterBackground();
  if (!common_->isLoggedIn) return;  // the client keeps running for the login screen
  // The path and the state values are reset below, so deeper folder screens would no longer match
  // them; the stack goes back to its root first.
  if (const auto nav = getNavigationController()) nav->popToRootViewControllerAnimated(false);
  stelStop();
  log("after stelStop()");
  common_->currentPath.clear();
  common_->resetStateValues();
}

// Repeats the whole start-up, also when nobody was logged in and the client was left running.
void CommonDelegate::willEnterForeground() { initStelvaneAndLogIn(); }

void CommonDelegate::willTerminate() {
  // The client is shut down before its cache is removed, so that it is not still using the files.
  stelStop();
  stelTerminate();
  clearCache();
  // The process may end before the store's writer would have come to it.
  common_->defaults().flush();
}

void CommonDelegate::didReceiveLocalNotification(const platform::LocalNotification& notification) {
  if (const auto app = platform::Application::current()) app->setBadgeNumber(0);
  // The notification's action text serves as the title because showNotificationWithTitle stores
  // the title there.
  alertWithTitle(notification.alertAction, notification.alertBody);
}

// ---- Start-up and login ----

void CommonDelegate::initStelvaneAndLogIn() {
  // Comes first because the steps below read the server address, the cache share and the
  // remembered login from Common.
  common_->loadSettings();
  // Stays at -1 until localDeviceAvailableResult sets it to 1, so a result from an earlier session
  // does not carry over.
  common_->localDeviceAvailableStatus = -1;
  setupStel();
  if (areUserCookiesSet()) {
    waitingModalView_->setMessage(localized("Logging_in_"));
    if (const auto nav = getNavigationController()) nav->presentViewController(waitingModalView_, false);
    // Cleared before the login is queued, so a ready configuration from the session before is not
    // taken for the new one. Until configurationReady sets it again, the single device check does
    // not rely on the device count.
    isConfigurationReady_ = false;
    loginWithRememberedCredentials();
  } else {
    common_->isLoggedIn = false;
    showAccountView();
  }
  std::weak_ptr<CommonDelegate> weak = shared_from_this();
  // Runs beside the login and whether or not there is one to attempt. The weak reference lets a
  // late reply find the delegate gone and be ignored.
  common_->rest().checkAppVersionAndNotify(weak, [weak](const REST::Reply& reply) {
    if (const auto self = weak.lock()) self->checkAppVersionResult(reply);
  });
}

void CommonDelegate::setupStel() {
  // Everything the client needs is read here, on main; the task gets copies.
  const std::string serverUrl = common_->getServerUrl();
  const std::string cacheDirectory = getCacheDirectory();
  const std::string databasePath = getCacheDatabaseDirectoryIn(cacheDirectory);
  const int64_t maxCache = getMaxCacheDiskSpace();
  const std::optional<uint64_t> freeMemory = getFreeMemory();
  // Each setup gets the next number, which its task stores in setupsRun_ as its last act. The two
  // counters are therefore equal only when no setup is pending, which is what runAccountRequest
  // tests.
  const uint64_t setup = ++setupsQueued_;
  // Captures copies and the shared counter rather than the delegate, so the task stays valid even
  // if the delegate is destroyed before it runs.
  workQueue_->async([serverUrl, cacheDirectory, databasePath, maxCache, freeMemory, setup, run = setupsRun_] {
    stelSetServerUrl(serverUrl.c_str());
    stelSetCacheDirectories(cacheDirectory.c_str(), databasePath.c_str());
    if (maxCache > 0) {
      log("maxCacheDiskSpace = " + std::to_string(maxCache) + " bytes");
      stelSetMaxCacheDiskSpace(maxCache);
    }
    if (freeMemory) {
      // The client may use half of the memory that is free at this moment: 200 MB free gives a
      // limit of 100 MB. If the amount is unknown, no limit is set.
      const int64_t maxMemory = static_cast<int64_t>(*freeMemory / 2);
      log("maxMemory = " + std::to_string(maxMemory));
      stelSetMaxMemory(maxMemory);
    }
    stelStart();
    stelSetConfigurationReadyCallback(&StelCallbackBridge::configurationReadyCallback);
    stelSetLanDeviceActiveCallback(&StelCallbackBridge::lanDeviceActiveCallback);
    stelSetLocalDeviceAvailableCallback(&StelCallbackBridge::localDeviceAvailableCallback);
    // Stored last, so that a request which sees this number knows that the address is set and the
    // client has been started.
    run->store(setup);
  });
}

void CommonDelegate::loginWithRememberedCredentials() {
  const std::string serverUrl = common_->getServerUrl();
  const std::string cookie = common_->rememberMeCookie;
  // Queued behind the task from setupStel on the same serial queue, so the client has its server
  // address and is started before the login is made.
  workQueue_->async([serverUrl, cookie] {
    log("serverUrl: " + serverUrl);
    stelLoginWithCookie(cookie.c_str(), &StelCallbackBridge::rememberMeLoginCallback);
    stelSetLanDeviceActiveCallback(&StelCallbackBridge::lanDeviceActiveCallback);
  });
}

bool CommonDelegate::areUserCookiesSet() const {
  // Both parts are needed; a name without a cookie, or the reverse, leads to the account screen.
  return !common_->username.empty() && !common_->rememberMeCookie.empty();
}

void CommonDelegate::authenticateWithRememberMeResult(int status, const std::string& /*cookie*/) {
  // 0 means logged in and 1 means refused. Other values are treated as a communication error,
  // which keeps the saved settings.
  if (status == 0) {
    showLoggedIn();
    return;
  }
  common_->isLoggedIn = false;
  // Only a refusal makes the remembered login useless; without an answer
  // the next launch may still log in with it.
  if (status == 1) common_->clearSettings();
  dismissModalWaitingView();
  showAlertForLoginStatus(status);
}

void CommonDelegate::showLoggedIn() {
  // Also reached from the local device alert, so a "Yes" there opens the main view without a login
  // on the account screen. The flag is set first because the screens shown next belong to a
  // logged-in session.
  common_->isLoggedIn = true;
  dismissModalWaitingView();
  hideWaitingView();
  showMainView();
}

void CommonDelegate::showMainView() {
  startRefreshDeviceListTimer();
  if (common_->launchedFileURL)
    showDeviceSelectionViewWithDeviceCountCheck(true);
  else
    showDeviceListViewWithDeviceCountCheck(true);
}

void CommonDelegate::logout() {
  // Cancelled first so that no further refresh is queued for a client that is about to stop.
  cancelRefreshDeviceListTimer();
  if (uploadQueue_) uploadQueue_->logout();
  stelStop();
  log("after stelStop()");
  common_->ldId2State.clear();
  common_->currentPath.clear();
  common_->clearSettings();
  common_->isLoggedIn = false;
  log("Logout");
  showAccountView();
}

void CommonDelegate::showLogoutAlert() {
  alertWithTitle(localized("Logout"), localized("Are_you_sure"), weak_from_this(), localized("No"),
                 localized("Yes"), kLogoutAlertTag);
}

void CommonDelegate::startRefreshDeviceListTimer() {
  // A second login would otherwise leave two repeating timers running, each asking for a refresh.
  cancelRefreshDeviceListTimer();
  std::weak_ptr<CommonDelegate> weak = shared_from_this();
  refreshDeviceListTimer_ = platform::Timer::schedule(kRefreshDeviceListInterval, true, weak, [weak] {
    if (const auto self = weak.lock()) self->refreshDeviceList();
  });
}

void CommonDelegate::cancelRefreshDeviceListTimer() {
  if (refreshDeviceListTimer_) refreshDeviceListTimer_->invalidate();
  refreshDeviceListTimer_.reset();
}

void CommonDelegate::refreshDeviceList() {
  workQueue_->async([] { stelRefreshDeviceList(); });
}

void CommonDelegate::runAccountRequest(std::function<void()> task) {
  const auto global = platform::DispatchQueue::global(platform::DispatchQueue::Priority::High);
  // With 2 setups queued and 1 run, the request must wait; with 2 and 2 it can start at once. The
  // counters are compared for equality, so setupsQueued_ has to be raised before the matching task
  // is posted, as setupStel does.
  if (setupsRun_->load() == setupsQueued_) {
    global->async(std::move(task));
    return;
  }
  // The serial queue is used only to get behind the pending setup. The request itself then moves
  // to the global queue, so a slow answer does not hold up later client tasks.
  workQueue_->async([global, task = std::move(task)] { global->async(task); });
}

void CommonDelegate::updateCacheSetting() {
  const int64_t maxCache = getMaxCacheDiskSpace();
  if (maxCache > 0) workQueue_->async([maxCache] { stelSetMaxCacheDiskSpace(maxCache); });
}

int64_t CommonDelegate::getMaxCacheDiskSpace() const {
  // An unknown size becomes 0, and both callers pass on only values above 0, so the client then
  // keeps the limit it has.
  return cache_.getMaxCacheDiskSpace(common_->getSelectedMaxCacheDiskSpacePercentage()).value_or(0);
}

std::optional<uint64_t> CommonDelegate::getFreeMemory() const { return cache_.getFreeMemory(); }

std::string CommonDelegate::getCacheDirectory() const { return cache_.getCacheDirectory(); }

std::string CommonDelegate::getCacheDatabaseDirectoryIn(const std::string& folder) const {
  return CacheLocations::getCacheDatabaseDirectoryIn(folder);
}

void CommonDelegate::clearCache() const {
  log(cache_.clearCache() ? "Cache cleared" : "Remove cache error: " + cache_.tmpDirectory() + "/cache");
}

void CommonDelegate::checkAppVersionResult(const REST::Reply& reply) {
  if (!reply) {
    log("checkAppVersionResult: FAILURE");
    return;
  }
  // Expects an object "mobile" holding an object "ios" with "version" and "url". If a level is
  // absent the version stays empty and the check ends quietly, so ios is known to be set once the
  // test below is passed.
  const auto ios = reply->get("mobile") ? reply->get("mobile")->get("ios") : std::nullopt;
  const auto version = ios ? ios->getString("version") : std::nullopt;
  if (!version || !common_->isNewerVersion(*version)) {
    log("checkAppVersionResult: no newer version");
    return;
  }
  updateURL_ = ios->getString("url").value_or("");
  alertWithTitle(localized("New_version_title"), localized("New_version_available"), weak_from_this(),
                 localized("Continue_with_current_version"), localized("Update_now"), kNewVersionAlertTag);
}

// ---- The client's state reports ----

void CommonDelegate::configurationReady() {
  // Set before the notification, so that a screen reacting to it can already count on the device
  // list.
  isConfigurationReady_ = true;
  common_->center().post(kLanDeviceStateChanged);
}

void CommonDelegate::activeResult(int state, const LanDeviceInfo& device) {
  const auto known = common_->ldId2State.find(device.id);
  // A repeated report of the same state ends here, which spares the listeners and avoids asking
  // for the root folders again.
  if (known != common_->ldId2State.end() && known->second == state) return;
  int stored = state;
  if (state == 1) {
    // Stored before the two calls below, so that the code they reach already finds the device
    // active.
    common_->ldId2State[device.id] = 1;
    checkUploadStateForDeviceId(device.id);
    common_->getRootDirectoryListForDeviceId(device.id);
  } else if (LanDeviceInfo* record = stelGetLanDeviceById(device.id)) {
    // The lookup only tells whether the client still knows the device, but the record it returns
    // must be freed all the same. For a report of state 0, a device that is found is stored as 0
    // and one that is not found as -1.
    stelFreeLanDevice(record);
  } else {
    stored = -1;  // the client no longer knows it
  }
  common_->ldId2State[device.id] = stored;
  common_->center().post(kLanDeviceActiveStateChanged);
}

void CommonDelegate::localDeviceAvailableResult() {
  common_->localDeviceAvailableStatus = 1;
  // A logged-in user only needs the lists refreshed. Without a login the user is asked first, and
  // "Yes" continues in showLoggedIn.
  if (common_->isLoggedIn)
    common_->center().post(kLanDeviceStateChanged);
  else
    showLocalDeviceAvailableAlert();
}

void CommonDelegate::showLocalDeviceAvailableAlert() {
  alertWithTitle(localized("Local_device_title"), localized("Local_device_msg"), weak_from_this(), localized("No"),
                 localized("Yes"), kLocalDeviceAlertTag);
}

void CommonDelegate::showAlertForLoginStatus(int status) {
  // Shown directly: a login failure is not one of the alerts that replace
  // each other, and screens are not told about it.
  const auto alert =
      platform::AlertView::create(localized("No_access"),
                                  localized(status == 1 ? "Invalid_username_password" : "CommunicationError"), {},
                                  localized("OK"), {});
  // currentAlert_ is not touched, so a later alertWithTitle does not dismiss this message, and
  // kWillShowAlert is not posted for it.
  alert->show();
  showAccountView();
}

// ---- Screens ----

void CommonDelegate::setWindowRoot(const std::shared_ptr<platform::ViewController>& controller) {
  const auto window = getWindow();
  // Setting the root again to the controller already there is skipped, so callers can ask for
  // their root each time without disturbing what is on screen.
  if (!window || platform::RootViewController::of(*window) == controller) return;
  platform::RootViewController::set(window, controller);
}

void CommonDelegate::dismissModalWaitingView() {
  // Without a presenter the view is not up modally and nothing happens, so this can be called at
  // any time, even before launch has created the view.
  const auto presenter = waitingModalView_ ? waitingModalView_->presentingViewController() : nullptr;
  if (presenter) presenter->dismissViewControllerAnimated(false);
}

std::shared_ptr<platform::NavigationController> CommonDelegate::getAccountView() {
  // A new controller and account screen are made on each call, so nothing typed in an earlier
  // login attempt is left. Registration and terms are pushed on the latest one.
  accountNavigationController_ =
      platform::NavigationController::create(AccountView::create(weak_from_this(), common()));
  return accountNavigationController_;
}

void CommonDelegate::showAccountView() { setWindowRoot(getAccountView()); }

void CommonDelegate::hideAccountView() {
  // Drops registration or terms pages before the main root takes over the window.
  if (accountNavigationController_) accountNavigationController_->popToRootViewControllerAnimated(false);
  setWindowRoot(mainRootController());
}

void CommonDelegate::showRegistrationView() {
  if (accountNavigationController_)
    accountNavigationController_->pushViewController(RegistrationView::create(weak_from_this(), common()), true);
}

void CommonDelegate::showTermsView() {
  if (accountNavigationController_)
    accountNavigationController_->pushViewController(std::make_shared<TermsViewController>(*common_), true);
}

void CommonDelegate::showLicencesView() {
  if (const auto nav = getNavigationController())
    nav->pushViewController(std::make_shared<LicencesViewController>(*common_), true);
}

std::shared_ptr<DeviceListView> CommonDelegate::getDeviceListView() {
  // One list is kept for the delegate's lifetime; the phone's navigation controller uses it as its
  // root.
  if (!deviceListView_) deviceListView_ = DeviceListView::create(weak_from_this(), common());
  return deviceListView_;
}

void CommonDelegate::showDeviceListViewWithDeviceCountCheck(bool check) {
  const auto list = getDeviceListView();
  const auto nav = getNavigationController();
  list->setIsWaiting(true);
  nav->popToRootViewControllerAnimated(false);
  if (nav->topViewController() == list) {
    // A list that is already on top is not pushed again, so its appearance step is run by hand to
    // make it reload. With the check on, this call is left out and the single device check follows
    // instead.
    if (!check) list->viewWillAppear(false);
  } else {
    nav->pushViewController(list, false);
  }
  if (check) prepareAndShowSingleDeviceLoadViewWithSelection(false, nullptr);
}

void CommonDelegate::showDeviceSelectionViewWithDeviceCountCheck(bool check) {
  auto chooser = DeviceSelectionView::create(weak_from_this(), common(), getFrameForSelectionView(),
                                             platform::TableViewStyle::kPlain);
  chooser->setTitle(localized("DeviceList"));
  chooser->setIsWaiting(true);
  auto nav = platform::NavigationController::create(chooser);
  presentChooser(nav);
  // The chooser's own controller is passed along so that the loading view is pushed inside it and
  // not presented over the main screens.
  if (check) prepareAndShowSingleDeviceLoadViewWithSelection(true, nav);
}

void CommonDelegate::prepareAndShowSingleDeviceLoadViewWithSelection(
    bool selection, const std::shared_ptr<platform::NavigationController>& nav) {
  std::optional<int> deviceId;
  if (isConfigurationReady_) {
    // Once the configuration is ready, zero or several devices leave the list or chooser for the
    // user, and exactly one is opened directly. Before that the count says nothing yet, so the
    // loading view is shown without an id.
    if (stelGetLanDeviceCount() != 1) return;
    if (LanDeviceInfo* record = stelGetLanDeviceAtIndex(0)) {
      // The id is copied out because the record belongs to the caller and is freed right after.
      deviceId = record->id;
      stelFreeLanDevice(record);
    }
  }
  const auto controller = std::make_shared<SingleDeviceLoadViewController>(weak_from_this(), common());
  controller->setMessage(localized("Please_wait_"));
  controller->setTransparentBackground(true);
  controller->setSelectionOn(selection);
  controller->setLanDeviceId(deviceId);
  showSingleDeviceLoadView(controller, selection, nav);
}

void CommonDelegate::showSingleDeviceLoadView(const std::shared_ptr<SingleDeviceLoadViewController>& controller,
                                              bool selection,
                                              const std::shared_ptr<platform::NavigationController>& nav) {
  if (selection) {
    if (nav) nav->pushViewController(controller, false);
  } else if (const auto main = getNavigationController()) {
    main->presentViewController(controller, false);
  }
}

void CommonDelegate::showDirListView(const std::string& path, bool isDiskEntry) {
  // Only the newest folder screen is kept in the member; the ones below it stay alive through the
  // navigation stack.
  dirListView_ = DirListView::create(weak_from_this(), common(), path, isDiskEntry);
  setListController(dirListView_);
}

std::shared_ptr<DirectorySelectionView> CommonDelegate::getDirectorySelectonView(const std::string& path,
                                                                                bool isDiskEntry, bool isMove) {
  auto view = DirectorySelectionView::create(weak_from_this(), common(), getFrameForSelectionView(),
                                             platform::TableViewStyle::kPlain, path, isDiskEntry, isMove);
  view->view()->setBackgroundColor(platform::Color::white());
  return view;
}

std::shared_ptr<platform::NavigationController> CommonDelegate::chooserNavigationController() {
  // The chooser is held weakly, so once it has been closed and released the pointer is empty and
  // further folders go to the main navigation controller.
  const auto chooser = chooserNavigationController_.lock();
  return chooser ? chooser : getNavigationController();
}

void CommonDelegate::presentChooser(const std::shared_ptr<platform::NavigationController>& chooser) {
  chooserNavigationController_ = chooser;
  if (const auto nav = getNavigationController()) nav->presentViewController(chooser, true);
}

void CommonDelegate::showDirectorySelectionView(const std::string& path, bool isDiskEntry) {
  if (const auto nav = chooserNavigationController())
    nav->pushViewController(getDirectorySelectonView(path, isDiskEntry, false), true);
}

void CommonDelegate::showMoveSelectionView(const std::string& path, bool isDiskEntry, bool isFirst,
                                           const std::string& filePath, const std::string& fileName) {
  auto view = getDirectorySelectonView(path, isDiskEntry, true);
  view->setFileName(fileName);
  view->setFileSourcePath(filePath);
  // The first folder opens a new chooser, and each folder entered from there is pushed on that
  // same chooser, so going back climbs one level.
  if (isFirst) {
    presentChooser(platform::NavigationController::create(view));
  } else if (const auto nav = chooserNavigationController()) {
    nav->pushViewController(view, true);
  }
}

void CommonDelegate::hideMoveSelectionView() {
  // Forgets the target folder along with the chooser, so the next move does not start with an old
  // path.
  common_->currentMovePath.clear();
  if (const auto nav = getNavigationController()) nav->dismissViewControllerAnimated(true);
}

void CommonDelegate::hideUploadSelectionView() {
  common_->currentPath.clear();
  if (const auto nav = getNavigationController()) nav->dismissViewControllerAnimated(true);
}

void CommonDelegate::fileMovedCallback(const REST::Reply& reply, const std::string& name) {
  // A missing reply or a missing "hc" gives 0, which can never pass for the success value 200.
  const int status = reply ? static_cast<int>(reply->getInt("hc").value_or(0)) : 0;
  if (status == 200) {
    hideMoveSelectionView();
    return;
  }
  // Also without a reply: the chooser stays open and leaves its waiting row.
  common_->center().post(kFileListChanged);
  if (!reply) {
    log("moveFileResult: FAILURE");
    alertWithMessage(platform::format(localized("Failed_to_move_file"), {name}));
  } else if (status == 409) {
    // 409 is the HTTP status for a conflict, here a name already taken in the target folder, so
    // the user gets a message that says so.
    alertWithMessage(platform::format(localized("Failed_to_move_file_exists"), {name}));
  } else {
    log("Move failed error=" + reply->getString("error").value_or(""));
    alertWithMessage(platform::format(localized("Failed_to_move_file"), {name}));
  }
}

void CommonDelegate::setListController(const std::shared_ptr<platform::ViewController>& controller) {
  if (const auto nav = getNavigationController()) nav->pushViewController(controller, true);
}

platform::Rect CommonDelegate::getFrameForSelectionView() {
  const auto nav = getNavigationController();
  // Starts at 0,0 and takes the size of the navigation view, so a view of 320 by 480 gives a
  // chooser frame of the same size. Without a controller the frame is empty.
  return platform::Rect{{0, 0}, nav ? nav->view()->bounds().size : platform::Size{0, 0}};
}

void CommonDelegate::showWaitingView() {
  const auto nav = getNavigationController();
  const auto top = nav ? nav->topViewController() : nullptr;
  if (!top) return;
  const auto view = waitingModalView_->view();
  // The view is placed inside the top screen instead of being presented, so it covers just that
  // screen's bounds. Its controller gets no appearance call this way, hence the direct call below.
  view->setFrame(top->view()->bounds());
  top->view()->addSubview(view);
  waitingModalView_->viewWillAppear(false);
}

void CommonDelegate::hideWaitingView() {
  // Undoes showWaitingView only. A modally presented view is left to dismissModalWaitingView, and
  // the loaded test comes first so that hiding does not create the view.
  if (waitingModalView_ && waitingModalView_->isViewLoaded() && !waitingModalView_->presentingViewController())
    waitingModalView_->view()->removeFromSuperview();
}

// ---- Alerts and messages ----

std::shared_ptr<platform::AlertView> CommonDelegate::currentAlert() const {
  // An alert the user has already closed is still held by the member but counts as none.
  return currentAlert_ && currentAlert_->isShown() ? currentAlert_ : nullptr;
}

void CommonDelegate::alertWithTitle(const std::string& title, const std::string& message,
                                    std::weak_ptr<platform::AlertViewDelegate> delegate,
                                    const std::string& cancelButtonTitle, const std::string& otherButtonTitle,
                                    int tag) {
  // Posted before anything changes, so that screens can put away what would be in the way of the
  // alert.
  common_->center().post(kWillShowAlert);
  // At most one of these alerts is up at a time. The old one is closed with its cancel index, the
  // answer that alertClickedButtonAtIndex ignores, so replacing a question never counts as "Yes".
  if (const auto shown = currentAlert()) shown->dismissWithClickedButtonIndex(shown->cancelButtonIndex(), false);
  std::vector<std::string> others;
  if (!otherButtonTitle.empty()) others.push_back(otherButtonTitle);
  currentAlert_ = platform::AlertView::create(title, message, std::move(delegate), cancelButtonTitle, others);
  currentAlert_->setTag(tag);
  currentAlert_->show();
}

void CommonDelegate::alertWithTitle(const std::string& title, const std::string& message) {
  alertWithTitle(title, message, {}, localized("OK"), "", 0);
}

void CommonDelegate::alertWithMessage(const std::string& message) {
  alertWithTitle(localized("ErrorHasOccurred"), message);
}

void CommonDelegate::alertClickedButtonAtIndex(platform::AlertView& alert, int index) {
  // Cancelling means "No" for each question asked here. The tag then tells which question was
  // confirmed, so a new alert with an action needs its own tag and case.
  if (index == alert.cancelButtonIndex()) return;
  switch (alert.tag()) {
    case kLocalDeviceAlertTag:
      showLoggedIn();
      break;
    case kNewVersionAlertTag:
      if (const auto app = platform::Application::current()) app->openInBrowser(common_->getServerUrl() + "/../ios");
      break;
    case kLogoutAlertTag:
      logout();
      break;
    default:
      break;
  }
}

void CommonDelegate::showNotificationWithTitle(const std::string& title, const std::string& message) {
  platform::LocalNotification notification;
  notification.alertBody = message;
  notification.alertAction = title;
  notification.badgeNumber = 1;
  // Before launch there is nothing to present with and the message is dropped.
  if (notifications_) notifications_->present(notification);
}

bool CommonDelegate::isNameCorrect(const std::string& name) {
  if (name.empty()) {
    alertWithMessage(localized("Empty_name"));
    return false;
  }
  // "." and ".." name the folder itself and its parent, never a new entry.
  if (name.find_first_of("\\/:?*<>\"|") != std::string::npos || name == "." || name == "..") {
    alertWithMessage(localized("Illegal_characters_in_name"));
    return false;
  }
  return true;
}

// ---- Uploads ----

void CommonDelegate::setUploadFolders(std::string documentsDirectory, std::string uploadsDirectory) {
  // Takes effect only if called before didFinishLaunching, where the upload queue is created from
  // these values.
  documentsDirectory_ = std::move(documentsDirectory);
  uploadsDirectory_ = std::move(uploadsDirectory);
}

void CommonDelegate::addToUpload(const std::string& name, const std::string& path, const std::string& fileURL,
                                 int64_t fileSize) {
  if (uploadQueue_) uploadQueue_->addToUpload(name, path, fileURL, fileSize);
}

void CommonDelegate::addToUploadFromSelection(const std::string& name, const std::string& path,
                                              const std::string& fileURL, int64_t fileSize) {
  // Closes the chooser and clears currentPath before the upload is queued.
  hideUploadSelectionView();
  addToUpload(name, path, fileURL, fileSize);
}

void CommonDelegate::checkUploadStateForDeviceId(int deviceId) {
  if (uploadQueue_) uploadQueue_->checkUploadStateForDeviceId(deviceId);
}

void CommonDelegate::prepareDatabase() {
  if (uploadQueue_) uploadQueue_->prepareDatabase();
}

void CommonDelegate::onDatabaseReady() {
  if (uploadQueue_) uploadQueue_->onDatabaseReady();
}

bool CommonDelegate::isUploadOn() const { return uploadQueue_ && uploadQueue_->isUploadOn(); }

std::optional<std::string> CommonDelegate::uploadsDirectory() const {
  // Before launch there is no upload queue, and so no folder to report.
  if (!uploadQueue_) return std::nullopt;
  return uploadQueue_->uploadsDirectory();
}

DownloadController::Host CommonDelegate::downloadHost() {
  DownloadController::Host host;
  host.common = common_;
  host.tmpDirectory = temporaryDirectory();
  // The host's callbacks may be held by a screen for longer than the delegate lives, so each one
  // checks the weak reference and does nothing once the delegate is gone.
  std::weak_ptr<CommonDelegate> weak = weak_from_this();
  host.checkUploadState = [weak] {
    if (auto self = weak.lock()) self->checkUploadStateForDeviceId(-1);
  };
  host.showFilePreview = [weak](const std::shared_ptr<platform::DocumentPreviewController>& preview,
                                const platform::Url& url, const std::string& name) {
    // Calls the virtual method, so the phone puts the preview on its stack and the tablet in its
    // detail pane.
    if (auto self = weak.lock()) self->showFilePreview(preview, url.text(), name);
  };
  return host;
}

std::shared_ptr<ImageViewController> CommonDelegate::makeImageView(std::vector<std::shared_ptr<DirEntry>> images,
                                                                   int currentIndex, const std::string& path) {
  ImageViewController::Host host;
  host.download = downloadHost();
  host.isiPad = common_->isiPad;
  std::weak_ptr<CommonDelegate> weak = weak_from_this();
  host.updateImagePreviewTitle = [weak](const std::string& title) {
    if (auto self = weak.lock()) self->updateImagePreviewTitle(title);
  };
  // Asked anew on each call, so the viewer learns the current orientation after a rotation.
  // Without a delegate or window it is told portrait.
  host.orientation = [weak] {
    const auto self = weak.lock();
    const auto window = self ? self->getWindow() : nullptr;
    return window ? window->orientation() : platform::InterfaceOrientation::Portrait;
  };
  return ImageViewController::create(std::move(images), currentIndex, path, std::move(host));
}

std::shared_ptr<VideoPreviewViewController> CommonDelegate::makeVideoPreview(const std::string& url, bool isAudio) {
  VideoPreviewViewController::Host host;
  host.isiPad = common_->isiPad;
  std::weak_ptr<CommonDelegate> weak = weak_from_this();
  // Errors from the player go through the shared alert, so they replace an alert that is still
  // open.
  host.alertWithMessage = [weak](const std::string& message) {
    if (auto self = weak.lock()) self->alertWithMessage(message);
  };
  return VideoPreviewViewController::create(url, isAudio, std::move(host));
}
