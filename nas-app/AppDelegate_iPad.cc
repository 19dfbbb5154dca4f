#include "nas-app/AppDelegate_iPad.h"

#include <utility>

#include "nas-app/DeviceListView.h"
#include "nas-app/LicencesViewController.h"

namespace {
// The tablet's master list height in landscape (screen less the status bar).
constexpr double kLandscapeListHeight = 748;
}  // namespace

AppDelegate_iPad::AppDelegate_iPad(std::shared_ptr<Common> common, CacheLocations cache,
                                   std::shared_ptr<platform::Window> window)
    : CommonDelegate(std::move(common), std::move(cache)), window_(std::move(window)) {}

std::shared_ptr<platform::NavigationController> AppDelegate_iPad::getNavigationController() {
  if (!navigationController_) navigationController_ = platform::NavigationController::create(getDeviceListView());
  return navigationController_;
}

std::shared_ptr<platform::ViewController> AppDelegate_iPad::mainRootController() { return splitViewController_; }

bool AppDelegate_iPad::didFinishLaunching(const platform::LaunchOptions& options) {
  splitViewController_ = MySplitViewController::create();
  detail_ = platform::NavigationController::create(std::make_shared<platform::ViewController>());
  splitViewController_->setViewControllers(getNavigationController(), detail_);
  setWindowRoot(splitViewController_);
  return CommonDelegate::didFinishLaunching(options);
}

void AppDelegate_iPad::didEnterBackground() {
  CommonDelegate::didEnterBackground();
  resetDetail();
}

void AppDelegate_iPad::resetDetail() {
  if (detail_) detail_->popToRootViewControllerAnimated(false);
}

void AppDelegate_iPad::showAccountView() {
  resetDetail();
  CommonDelegate::showAccountView();
}

void AppDelegate_iPad::showDeviceListViewWithDeviceCountCheck(bool check) {
  setWindowRoot(splitViewController_);
  CommonDelegate::showDeviceListViewWithDeviceCountCheck(check);
}

void AppDelegate_iPad::showLicencesView() {
  if (detail_) detail_->pushViewController(std::make_shared<LicencesViewController>(common()), true);
}

platform::Rect AppDelegate_iPad::getFrameForSelectionView() {
  if (platform::isLandscape(window_->orientation()))
    return platform::Rect{{0, 0}, {platform::SplitViewController::kMasterWidth, kLandscapeListHeight}};
  const double height = detail_ ? detail_->contentSizeForViewInPopover().height : 0;
  return platform::Rect{{0, 0}, {platform::SplitViewController::kMasterWidth, height}};
}
