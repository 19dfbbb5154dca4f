// The storage application's delegate on a tablet: a split view whose
// master side is the navigation controller of the lists (rooted at the
// device list) and whose detail side is a navigation controller for the
// panels and pages (licences), rooted at the detail pane where previews
// show.
#pragma once

#include <memory>

#include "nas-app/CommonDelegate.h"
#include "nas-app/screens/ipad/DetailViewController.h"
#include "nas-app/screens/ipad/MySplitViewController.h"
#include "nas-app/screens/ipad/SettingsView_iPad.h"

class AppDelegate_iPad : public CommonDelegate {
 public:
  AppDelegate_iPad(std::shared_ptr<Common> common, CacheLocations cache, std::shared_ptr<platform::Window> window);

  bool didFinishLaunching(const platform::LaunchOptions& options) override;
  void didEnterBackground() override;
  std::shared_ptr<platform::Window> getWindow() override { return window_; }
  // The master side.
  std::shared_ptr<platform::NavigationController> getNavigationController() override;
  const std::shared_ptr<MySplitViewController>& splitViewController() const { return splitViewController_; }
  const std::shared_ptr<platform::NavigationController>& detailNavigationController() const { return detail_; }
  const std::shared_ptr<DetailViewController>& detailViewController() const { return detailView_; }

  void showAccountView() override;
  void showDeviceListViewWithDeviceCountCheck(bool check) override;
  // The device chooser on the master side (in the popover in portrait).
  void showDeviceSelectionViewWithDeviceCountCheck(bool check) override;
  // The move chooser is pushed on the master side over the screen it was
  // started from, which comes back when it closes.
  void showMoveSelectionView(const std::string& path, bool isDiskEntry, bool isFirst, const std::string& filePath,
                             const std::string& fileName) override;
  void hideMoveSelectionView() override;
  void hideUploadSelectionView() override;
  const std::shared_ptr<platform::ViewController>& viewControllerBeforeMove() const { return viewControllerBeforeMove_; }
  // The device list opens a single device itself on the tablet.
  void showSingleDeviceLoadView(const std::shared_ptr<SingleDeviceLoadViewController>&, bool,
                                const std::shared_ptr<platform::NavigationController>&) override {}
  void showLicencesView() override;
  // Pushes the settings list (made once) on the master side and shows its
  // first panel in the emptied detail pane.
  void showSettingsView() override;
  const std::shared_ptr<SettingsView_iPad>& settingsView() const { return settingsView_; }
  platform::Rect getFrameForSelectionView() override;
  void reloadPreview() override;
  // Shows the download in the detail pane.
  void showDownloadView(const std::string& url, const std::string& name, int64_t size) override;
  // Puts the preview in front of the detail pane's download.
  void showFilePreview(const std::shared_ptr<platform::ViewController>& preview, const std::string& url,
                       const std::string& name) override;
  // The picture viewer and the player in the detail pane.
  void showImageViewFor(std::vector<std::shared_ptr<DirEntry>> images, int currentIndex,
                        const std::string& path) override;
  void showVideoPreview(const std::string& url, bool isAudio) override;
  void updateImagePreviewTitle(const std::string& title) override;

 protected:
  std::shared_ptr<platform::ViewController> mainRootController() override;

 private:
  // Back to the detail side's first page.
  void resetDetail();

  const std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::NavigationController> navigationController_;
  std::shared_ptr<MySplitViewController> splitViewController_;
  std::shared_ptr<platform::NavigationController> detail_;
  std::shared_ptr<DetailViewController> detailView_;
  std::shared_ptr<platform::ViewController> viewControllerBeforeMove_;
  std::shared_ptr<SettingsView_iPad> settingsView_;
};
