// What a screen may ask of the application around it: to show another
// screen, an alert or the waiting view, to queue an upload, and the few
// application-wide actions a form or a list starts. It names no screen
// type, so a screen needs nothing of the delegate that implements it
// (CommonDelegate, the composition root, which makes every screen).
//
// Invariants: main thread only. Screens hold it weakly; a navigator gone
// (the application ended) is simply not asked.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileRefusal.h"
#include "nas-app/state/DirEntry.h"
#include "nas-app/transfer/REST.h"
#include "platform/ui/NavigationController.h"

class Navigator {
 public:
  virtual ~Navigator() = default;

  // Screens. After a login the main view replaces the login screen.
  virtual void showMainView() = 0;
  virtual void hideAccountView() = 0;
  virtual void showRegistrationView() = 0;
  virtual void showTermsView() = 0;
  virtual void showLicencesView() = 0;
  virtual void showSettingsView() = 0;
  // `check`: with one active device only, its folder opens instead.
  virtual void showDeviceListViewWithDeviceCountCheck(bool check) = 0;
  virtual void showDeviceSelectionViewWithDeviceCountCheck(bool check) = 0;
  // The folder screen of the open device at `path`.
  virtual void showDirListView(const std::string& path, bool isDiskEntry) = 0;
  // The next level of the upload chooser at `path`.
  virtual void showDirectorySelectionView(const std::string& path, bool isDiskEntry) = 0;
  // A level of the chooser moving `fileName` out of the folder `filePath`;
  // the first level opens the chooser, later ones are pushed on it.
  virtual void showMoveSelectionView(const std::string& path, bool isDiskEntry, bool isFirst,
                                     const std::string& filePath, const std::string& fileName) = 0;
  virtual void hideMoveSelectionView() = 0;
  virtual void hideUploadSelectionView() = 0;
  // The download screen of a file on a local server (`size` -1: unknown).
  virtual void showDownloadView(const std::string& url, const std::string& name, int64_t size) = 0;
  // The picture viewer on a folder's pictures, opened at `currentIndex`.
  virtual void showImageViewFor(std::vector<std::shared_ptr<DirEntry>> images, int currentIndex,
                                const std::string& path) = 0;
  // The streaming player of a file on a local server.
  virtual void showVideoPreview(const std::string& url, bool isAudio) = 0;
  void showAudioPreview(const std::string& url) { showVideoPreview(url, true); }
  // The preview beside a folder that changed (the tablet's detail pane).
  virtual void reloadPreview() = 0;
  // Where a screen pushes what it opens itself; null before launch.
  virtual std::shared_ptr<platform::NavigationController> getNavigationController() = 0;

  // Alerts and the waiting view.
  virtual void alertWithTitle(const std::string& title, const std::string& message) = 0;
  // An alert titled "ErrorHasOccurred" with this (localised) message.
  virtual void alertWithMessage(const std::string& message) = 0;
  // "No_access" with the status's message, then a fresh login screen.
  virtual void showAlertForLoginStatus(int status) = 0;
  virtual void showLocalDeviceAvailableAlert() = 0;
  // Asks whether to log out.
  virtual void showLogoutAlert() = 0;
  // Why a chosen file could not be had.
  virtual void alertFileRefused(const platform::FileRefusal& refusal) = 0;
  // File and folder names: true when usable; alerts otherwise.
  virtual bool isNameCorrect(const std::string& name) = 0;
  virtual void showWaitingView() = 0;
  virtual void hideWaitingView() = 0;

  // Uploads and moves. `path` is the folder path inside the current disk,
  // "/." and the escaped name; `fileURL` the local file; `fileSize` 0 to
  // read it from the file.
  virtual void addToUpload(const std::string& name, const std::string& path, const std::string& fileURL,
                           int64_t fileSize) = 0;
  // The same from the upload chooser, which closes first.
  virtual void addToUploadFromSelection(const std::string& name, const std::string& path, const std::string& fileURL,
                                        int64_t fileSize) = 0;
  // Where picked pictures are copied before they are queued; none before
  // launch.
  virtual std::optional<std::string> uploadsDirectory() const = 0;
  // A move's reply: closes the move chooser, or alerts and keeps it open.
  virtual void fileMovedCallback(const REST::Reply& reply, const std::string& name) = 0;

  // Application-wide actions and facts.
  // Runs a login or registration once the client's set-up has run.
  virtual void runAccountRequest(std::function<void()> task) = 0;
  virtual void setIsConfigurationReady(bool ready) = 0;
  // Applies the cache share stored in the shared state.
  virtual void updateCacheSetting() = 0;
  virtual std::string temporaryDirectory() const = 0;
  virtual bool isFilePreviewON() const = 0;
  virtual void setIsFilePreviewON(bool on) = 0;
  virtual bool isCameraAvailable() const = 0;
  virtual bool isGalleryAvailable() const = 0;
};
