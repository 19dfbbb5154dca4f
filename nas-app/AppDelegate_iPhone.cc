#include "nas-app/AppDelegate_iPhone.h"

#include <utility>

#include "nas-app/DeviceListView.h"

AppDelegate_iPhone::AppDelegate_iPhone(std::shared_ptr<Common> common, CacheLocations cache,
                                       std::shared_ptr<platform::Window> window)
    : CommonDelegate(std::move(common), std::move(cache)), window_(std::move(window)) {}

std::shared_ptr<platform::NavigationController> AppDelegate_iPhone::getNavigationController() {
  if (!navigationController_) navigationController_ = platform::NavigationController::create(getDeviceListView());
  return navigationController_;
}

bool AppDelegate_iPhone::didFinishLaunching(const platform::LaunchOptions& options) {
  setWindowRoot(getNavigationController());
  return CommonDelegate::didFinishLaunching(options);
}

void AppDelegate_iPhone::showDeviceListViewWithDeviceCountCheck(bool check) {
  setWindowRoot(getNavigationController());
  CommonDelegate::showDeviceListViewWithDeviceCountCheck(check);
}
