// The storage application's delegate on a phone: one window and one
// navigation controller whose root is the device list; every screen is
// pushed on it or presented over it.
#pragma once

#include <memory>

#include "nas-app/CommonDelegate.h"
#include "nas-app/screens/SettingsView.h"

class AppDelegate_iPhone : public CommonDelegate {
 public:
  AppDelegate_iPhone(std::shared_ptr<Common> common, CacheLocations cache, std::shared_ptr<platform::Window> window);

  bool didFinishLaunching(const platform::LaunchOptions& options) override;
  std::shared_ptr<platform::Window> getWindow() override { return window_; }
  std::shared_ptr<platform::NavigationController> getNavigationController() override;
  void showDeviceListViewWithDeviceCountCheck(bool check) override;
  void showDeviceSelectionViewWithDeviceCountCheck(bool check) override;
  // Pushes the settings screen (made once) with the navigation bar shown.
  void showSettingsView() override;
  const std::shared_ptr<SettingsView>& settingsView() const { return settingsView_; }
  // Pushes the download screen titled with the name.
  void showDownloadView(const std::string& url, const std::string& name, int64_t size) override;
  // Pops the download screen and pushes the preview titled with the name.
  void showFilePreview(const std::shared_ptr<platform::ViewController>& preview, const std::string& url,
                       const std::string& name) override;
  // Pushes the picture viewer and the player.
  void showImageViewFor(std::vector<std::shared_ptr<DirEntry>> images, int currentIndex,
                        const std::string& path) override;
  void showVideoPreview(const std::string& url, bool isAudio) override;

 protected:
  std::shared_ptr<platform::ViewController> mainRootController() override { return getNavigationController(); }

 private:
  const std::shared_ptr<platform::Window> window_;
  std::shared_ptr<platform::NavigationController> navigationController_;
  std::shared_ptr<SettingsView> settingsView_;
};
