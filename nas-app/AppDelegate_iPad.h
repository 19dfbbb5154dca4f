// The storage application's delegate on a tablet: a split view whose
// master side is the navigation controller of the lists (rooted at the
// device list) and whose detail side is a navigation controller for the
// panels and pages (licences). The previews of the detail side come with
// downloads.
#pragma once

#include <memory>

#include "nas-app/CommonDelegate.h"
#include "nas-app/MySplitViewController.h"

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

  void showAccountView() override;
  void showDeviceListViewWithDeviceCountCheck(bool check) override;
  // The device list opens a single device itself on the tablet.
  void showSingleDeviceLoadView(const std::shared_ptr<SingleDeviceLoadViewController>&, bool,
                                const std::shared_ptr<platform::NavigationController>&) override {}
  void showLicencesView() override;
  platform::Rect getFrameForSelectionView() override;

 protected:
  std::shared_ptr<platform::ViewController> mainRootController() override;

 private:
  // Back to the detail side's first page.
  void resetDetail();

  const std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::NavigationController> navigationController_;
  std::shared_ptr<MySplitViewController> splitViewController_;
  std::shared_ptr<platform::NavigationController> detail_;
};
