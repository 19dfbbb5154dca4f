/*
 * Adapts the shared delegate to a single window with one navigation controller, created on first
 * use around the device list. Launch and both device screens first make that controller the
 * window's root and then hand over to CommonDelegate, because the login screens replace the root.
 * Settings, downloads, pictures and videos are pushed on the same stack, while a file preview
 * takes the place of the screen on top.
 */
#include "nas-app/AppDelegate_iPhone.h"

#include <utility>

#include "nas-app/screens/DeviceListView.h"

AppDelegate_iPhone::AppDelegate_iPhone(std::shared_ptr<Common> common, CacheLocations cache,
                                       std::shared_ptr<platform::Window> window)
    : CommonDelegate(std::move(common), std::move(cache)), window_(std::move(window)) {}

std::shared_ptr<platform::NavigationController> AppDelegate_iPhone::getNavigationController() {
  if (!navigationController_) navigationController_ = platform::NavigationController::create(getDeviceListView());
  return navigationController_;
}

bool AppDelegate_iPhone::didFinishLaunching(const platform::LaunchOptions& options) {
  // The root goes in first because the shared launch code may present the waiting view on this
  // controller right away.
  setWindowRoot(getNavigationController());
  return CommonDelegate::didFinishLaunching(options);
}

void AppDelegate_iPhone::showDeviceListViewWithDeviceCountCheck(bool check) {
  setWindowRoot(getNavigationController());
  CommonDelegate::showDeviceListViewWithDeviceCountCheck(check);
}

void AppDelegate_iPhone::showDeviceSelectionViewWithDeviceCountCheck(bool check) {
  setWindowRoot(getNavigationController());
  CommonDelegate::showDeviceSelectionViewWithDeviceCountCheck(check);
}

void AppDelegate_iPhone::showSettingsView() {
  // The same settings screen is pushed on each visit, so its state outlives a pop.
  if (!settingsView_) settingsView_ = SettingsView::create(weak_from_this(), common());
  const auto nav = getNavigationController();
  nav->pushViewController(settingsView_, true);
  nav->setNavigationBarHidden(false, true);
}

void AppDelegate_iPhone::showDownloadView(const std::string& url, const std::string& name, int64_t size) {
  auto controller = DownloadController::create(url, name, size, downloadHost());
  controller->setTitle(name);
  getNavigationController()->pushViewController(controller, true);
}

void AppDelegate_iPhone::showFilePreview(const std::shared_ptr<platform::ViewController>& preview,
                                         const std::string&, const std::string& name) {
  const auto nav = getNavigationController();
  preview->setTitle(name);
  // In the download screen's place at once: a pop first would show the
  // folder screen for a moment, which takes the flag that keeps its listing.
  auto stack = nav->viewControllers();
  // With list, folder and download on the stack, the result is list, folder and preview, so going
  // back from the preview leads to the folder. An empty stack just receives the preview.
  if (!stack.empty()) stack.pop_back();
  stack.push_back(preview);
  nav->setViewControllers(std::move(stack), true);
}

void AppDelegate_iPhone::showImageViewFor(std::vector<std::shared_ptr<DirEntry>> images, int currentIndex,
                                          const std::string& path) {
  getNavigationController()->pushViewController(makeImageView(std::move(images), currentIndex, path), true);
}

void AppDelegate_iPhone::showVideoPreview(const std::string& url, bool isAudio) {
  getNavigationController()->pushViewController(makeVideoPreview(url, isAudio), true);
}
