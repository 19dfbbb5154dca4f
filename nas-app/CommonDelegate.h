// The storage application's delegate: starts the storage client, logs the
// user in (remembered cookie or the login screen), turns the client's
// state reports into notifications, keeps the device list fresh, stops and
// restarts the client with the life cycle, and is the one place through
// which every screen, alert, waiting view and local notification is shown.
// AppDelegate_iPhone (one navigation controller) and AppDelegate_iPad (a
// split view) adapt it to the device.
//
// Invariants:
// - Main thread only, except the tasks it queues on its serial work queue
//   (client set-up, remembered login, device-list refresh, cache limit),
//   which run one at a time in the order queued, so a set-up always
//   precedes the remembered login of the same launch or foreground return.
//   Those tasks get copies of what they need: Common is read on main only.
// - At most one alert shown through alertWithTitle(...) exists at a time;
//   a newer one dismisses the older with its cancel button first.
// - isConfigurationReady is cleared before every login request and set only
//   by the client's configuration-ready report.
// - A remembered login clears the stored name and cookie only when the
//   service refused it (status 1); with no usable answer both are kept.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Application.h"
#include "platform/DispatchQueue.h"
#include "platform/LocalNotifications.h"
#include "platform/Timer.h"
#include "nas-app/screens/DownloadController.h"
#include "nas-app/screens/ImageViewController.h"
#include "nas-app/screens/Navigator.h"
#include "nas-app/screens/VideoPreviewViewController.h"
#include "nas-app/state/CacheLocations.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/REST.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

class AccountView;
class DeviceListView;
class DirectorySelectionView;
class SingleDeviceLoadViewController;
class UploadQueue;

namespace uicommon {
class WaitingModalView;
}

class CommonDelegate : public platform::ApplicationDelegate,
                       public platform::AlertViewDelegate,
                       public CommonDelegateInterface,
                       public Navigator,
                       public StelDelegateReceiver,
                       public std::enable_shared_from_this<CommonDelegate> {
 public:
  static constexpr int kLogoutAlertTag = 11;
  static constexpr int kNewVersionAlertTag = 12;
  static constexpr int kLocalDeviceAlertTag = 13;
  static constexpr double kRefreshDeviceListInterval = 300.0;
  static constexpr const char* kWorkQueueLabel = "com.mervask.stelvane.upload.queue";

  // `common` is the application's shared state (also Common's singleton);
  // `cache` says where the client's cache goes and how big it may grow.
  CommonDelegate(std::shared_ptr<Common> common, CacheLocations cache);
  ~CommonDelegate() override;
  CommonDelegate(const CommonDelegate&) = delete;
  CommonDelegate& operator=(const CommonDelegate&) = delete;

  Common& common() const { return *common_; }
  const std::shared_ptr<Common>& commonHandle() const { return common_; }
  std::string localized(const std::string& key) const { return common_->localized(key); }

  // Application events.
  bool didFinishLaunching(const platform::LaunchOptions& options) override;
  bool openUrl(const std::string& url, const std::string& sourceApplication) override;
  void willResignActive() override;
  void didEnterBackground() override;
  void willEnterForeground() override;
  void willTerminate() override;
  void didReceiveLocalNotification(const platform::LocalNotification& notification) override;
  // A document handed over that could not be had: said as a refused pick.
  void didFailToOpenFile(const platform::FileRefusal& refusal) override;
  // Tells the user why a chosen file could not be had: too large
  // ("FileTooLargeToUpload", with the largest size taken) or
  // "FileUploadError".
  void alertFileRefused(const platform::FileRefusal& refusal) override;

  // Start-up and login.
  void initStelvaneAndLogIn();
  // Queues the client's set-up on the serial work queue.
  void setupStel();
  // Queues the remembered login on the serial work queue.
  void loginWithRememberedCredentials();
  bool areUserCookiesSet() const;
  void showLoggedIn();
  void showMainView() override;
  void logout();
  void showLogoutAlert() override;
  void startRefreshDeviceListTimer();
  void cancelRefreshDeviceListTimer();
  void refreshDeviceList();
  // Runs `task` (a login, a registration) on the high-priority global
  // queue once the client's set-up queued before it has run, so a quick
  // form never reaches a client that does not exist yet. Once the latest
  // set-up has run, the task goes there at once, not behind whatever else
  // the work queue holds.
  void runAccountRequest(std::function<void()> task) override;
  void updateCacheSetting() override;
  // Cache limit in bytes: free space of Documents times the chosen share;
  // 0 when the space cannot be read (then no limit is handed over).
  int64_t getMaxCacheDiskSpace() const;
  // Free memory of the host in bytes; none when it cannot be read.
  std::optional<uint64_t> getFreeMemory() const;
  std::string getCacheDirectory() const;
  std::string getCacheDatabaseDirectoryIn(const std::string& folder) const;
  void clearCache() const;
  // The version file's reply; none for no reply or not JSON.
  void checkAppVersionResult(const REST::Reply& reply);

  // Targets of the client's callbacks, on the main thread.
  void configurationReady() override;
  void activeResult(int state, const LanDeviceInfo& device) override;
  void authenticateWithRememberMeResult(int status, const std::string& cookie) override;
  void localDeviceAvailableResult() override;
  void showLocalDeviceAvailableAlert() override;
  // "No_access" with the status's message, then a fresh login screen.
  void showAlertForLoginStatus(int status) override;

  // Screens.
  virtual std::shared_ptr<platform::Window> getWindow() = 0;
  // A new login screen in a new navigation controller.
  std::shared_ptr<platform::NavigationController> getAccountView();
  virtual void showAccountView();
  void hideAccountView() override;
  void showRegistrationView() override;
  void showTermsView() override;
  void showLicencesView() override;
  void showSettingsView() override {}
  std::shared_ptr<DeviceListView> getDeviceListView();
  void showDeviceListViewWithDeviceCountCheck(bool check) override;
  void showDeviceSelectionViewWithDeviceCountCheck(bool check) override;
  void prepareAndShowSingleDeviceLoadViewWithSelection(bool selection,
                                                      const std::shared_ptr<platform::NavigationController>& nav);
  virtual void showSingleDeviceLoadView(const std::shared_ptr<SingleDeviceLoadViewController>& controller,
                                        bool selection, const std::shared_ptr<platform::NavigationController>& nav);
  // Opens the folder screen of the open device at `path` (see Common).
  void showDirListView(const std::string& path, bool isDiskEntry) override;
  // Target choosers. The upload chooser's levels push onto Common's
  // currentPath, the move chooser's onto currentMovePath; hiding a chooser
  // empties its stack. Pushes the next upload-chooser level at `path` on the
  // navigation controller of the visible chooser.
  void showDirectorySelectionView(const std::string& path, bool isDiskEntry) override;
  // A new folder chooser level for the open device, sized for the chooser.
  std::shared_ptr<DirectorySelectionView> getDirectorySelectonView(const std::string& path, bool isDiskEntry,
                                                                  bool isMove);
  // A move-chooser level for moving `fileName` out of the folder `filePath`;
  // the first level opens the chooser, later ones are pushed on it.
  void showMoveSelectionView(const std::string& path, bool isDiskEntry, bool isFirst, const std::string& filePath,
                             const std::string& fileName) override;
  void hideMoveSelectionView() override;
  void hideUploadSelectionView() override;
  // The move's reply: "hc" 200 closes the move chooser; anything else
  // (no reply, 409, another "hc") alerts with the name and keeps it open.
  void fileMovedCallback(const REST::Reply& reply, const std::string& name) override;
  virtual void setListController(const std::shared_ptr<platform::ViewController>& controller);
  virtual platform::Rect getFrameForSelectionView();
  void reloadPreview() override {}
  // Downloads and previews: the sandbox's temporary folder, what a download
  // screen needs of this delegate, the download screen of a file on a local
  // server, and the preview of a finished download.
  std::string temporaryDirectory() const override { return cache_.tmpDirectory(); }
  DownloadController::Host downloadHost();
  virtual void showFilePreview(const std::shared_ptr<platform::ViewController>& preview, const std::string& url,
                               const std::string& name) = 0;
  virtual void updateImagePreviewTitle(const std::string& /*title*/) {}
  // The picture viewer on `images` (a folder's pictures) opened at
  // `currentIndex`, and the streaming player of a file on a local server.
  std::shared_ptr<ImageViewController> makeImageView(std::vector<std::shared_ptr<DirEntry>> images, int currentIndex,
                                                     const std::string& path);
  std::shared_ptr<VideoPreviewViewController> makeVideoPreview(const std::string& url, bool isAudio);
  void showWaitingView() override;
  void hideWaitingView() override;

  // Uploads, through the persistent queue this delegate owns (UploadQueue).
  // Where its database and its local copies of the files go; set before
  // launch.
  void setUploadFolders(std::string documentsDirectory, std::string uploadsDirectory);
  // Queues a file: `name` as shown, `path` the folder path inside the
  // current disk, "/." and the escaped name, `fileURL` the local file,
  // `fileSize` 0 to read it from the file.
  void addToUpload(const std::string& name, const std::string& path, const std::string& fileURL,
                   int64_t fileSize) override;
  // The same from the upload chooser, which closes first.
  void addToUploadFromSelection(const std::string& name, const std::string& path, const std::string& fileURL,
                                int64_t fileSize) override;
  // Resumes a paused upload or starts a pass over the rows of `deviceId`
  // (-1: every device) unless one runs.
  void checkUploadStateForDeviceId(int deviceId);
  void prepareDatabase();
  void onDatabaseReady();
  bool isUploadOn() const;
  // Null before launch.
  const std::shared_ptr<UploadQueue>& uploadQueue() const { return uploadQueue_; }
  std::optional<std::string> uploadsDirectory() const override;

  // Alerts and messages. `otherButtonTitle` empty: no other button.
  void alertWithTitle(const std::string& title, const std::string& message,
                      std::weak_ptr<platform::AlertViewDelegate> delegate, const std::string& cancelButtonTitle,
                      const std::string& otherButtonTitle, int tag);
  void alertWithTitle(const std::string& title, const std::string& message) override;
  void alertWithMessage(const std::string& message) override;
  void alertClickedButtonAtIndex(platform::AlertView& alert, int index) override;
  void showNotificationWithTitle(const std::string& title, const std::string& message);
  // File and folder names: not empty, not "." or "..", none of
  // \ / : ? * < > " |; alerts otherwise.
  bool isNameCorrect(const std::string& name) override;

  // Properties.
  bool isConfigurationReady() const { return isConfigurationReady_; }
  void setIsConfigurationReady(bool ready) override { isConfigurationReady_ = ready; }
  const std::shared_ptr<platform::Timer>& refreshDeviceListTimer() const { return refreshDeviceListTimer_; }
  bool isFilePreviewON() const override { return isFilePreviewON_; }
  void setIsFilePreviewON(bool on) override { isFilePreviewON_ = on; }
  bool isCameraAvailable() const override { return isCameraAvailable_; }
  bool isGalleryAvailable() const override { return isGalleryAvailable_; }
  const std::string& updateURL() const { return updateURL_; }
  const std::shared_ptr<platform::DispatchQueue>& workQueue() const { return workQueue_; }
  const std::shared_ptr<uicommon::WaitingModalView>& waitingModalView() const { return waitingModalView_; }
  const std::shared_ptr<platform::NavigationController>& accountNavigationController() const {
    return accountNavigationController_;
  }
  // The folder screen opened last, if any.
  const std::shared_ptr<platform::ViewController>& dirListView() const { return dirListView_; }
  // The alert of this class on screen, if any.
  std::shared_ptr<platform::AlertView> currentAlert() const;

 protected:
  // What the window shows once logged in: the navigation controller
  // (iPhone) or the split view (iPad).
  virtual std::shared_ptr<platform::ViewController> mainRootController() = 0;
  // Puts `controller` at the window's root (when it is not there already).
  void setWindowRoot(const std::shared_ptr<platform::ViewController>& controller);
  // Presents a chooser's navigation over the navigation controller; its
  // deeper levels are pushed on it.
  void presentChooser(const std::shared_ptr<platform::NavigationController>& chooser);
  // Where the next chooser level goes: the presented chooser's navigation,
  // else the navigation controller.
  std::shared_ptr<platform::NavigationController> chooserNavigationController();
  void dismissModalWaitingView();

 private:
  const std::shared_ptr<Common> common_;
  const CacheLocations cache_;
  std::shared_ptr<uicommon::WaitingModalView> waitingModalView_;
  std::shared_ptr<platform::NavigationController> accountNavigationController_;
  std::shared_ptr<DeviceListView> deviceListView_;
  std::shared_ptr<platform::ViewController> dirListView_;
  std::weak_ptr<platform::NavigationController> chooserNavigationController_;
  std::shared_ptr<platform::AlertView> currentAlert_;
  std::shared_ptr<platform::Timer> refreshDeviceListTimer_;
  std::shared_ptr<platform::DispatchQueue> workQueue_;
  // The client's set-ups queued (main thread) and the latest one run (set
  // by the set-up task at its end): equal once the client is set up.
  uint64_t setupsQueued_ = 0;
  const std::shared_ptr<std::atomic<uint64_t>> setupsRun_ = std::make_shared<std::atomic<uint64_t>>(0);
  std::unique_ptr<platform::LocalNotifications> notifications_;
  bool isConfigurationReady_ = false;
  bool isFilePreviewON_ = false;
  bool isCameraAvailable_ = false;
  bool isGalleryAvailable_ = false;
  std::shared_ptr<UploadQueue> uploadQueue_;
  std::string documentsDirectory_;
  std::string uploadsDirectory_;
  std::string updateURL_;
};
