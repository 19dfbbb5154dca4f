// The target choosers' tests on the whole application (BrowseAppTest: the
// device Home with "Disk1" and "My Disk"): finds the chooser screen the user
// sees (presented over the phone's navigation, or on the tablet's master
// side), its rows and its buttons.
#ifndef TESTS_NAS_APP_CHOOSER_FIXTURE_H_
#define TESTS_NAS_APP_CHOOSER_FIXTURE_H_

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browse_fixture.h"
#include "nas-app/screens/DeviceSelectionView.h"
#include "nas-app/screens/DirectorySelectionView.h"

class ChooserAppTest : public BrowseAppTest {
 protected:
  // The navigation the choosers' screens are on: the presented one on the
  // phone, else the master side.
  std::shared_ptr<platform::NavigationController> chooserNav() {
    auto n = nav();
    if (!n) return nullptr;
    if (auto presented = std::dynamic_pointer_cast<platform::NavigationController>(n->presentedViewController()))
      return presented;
    return n;
  }
  template <typename T>
  std::shared_ptr<T> topOfChooser() {
    auto n = chooserNav();
    return n ? std::dynamic_pointer_cast<T>(n->topViewController()) : nullptr;
  }
  std::shared_ptr<DirectorySelectionView> chooser() { return topOfChooser<DirectorySelectionView>(); }
  std::shared_ptr<DeviceSelectionView> deviceChooser() { return topOfChooser<DeviceSelectionView>(); }

  // Runs the virtual clock through the transitions of both navigations.
  bool settled() {
    auto n = nav();
    if (n && n->isInTransition()) ui().advance(kPushSeconds);
    auto c = chooserNav();
    if (c && c->isInTransition()) ui().advance(kPushSeconds);
    return (!n || !n->isInTransition()) && (!c || !c->isInTransition());
  }

  // The folder chooser for `path` is on top, settled, with its listing.
  bool waitForChooser(const std::string& path) {
    return waitFor(
        [&] {
          if (!settled()) return false;
          auto c = chooser();
          return c && c->path() == path && !c->isWaiting() && c->appearance() == platform::ViewController::Appearance::Appeared;
        },
        "chooser '" + path + "' shown");
  }
  // No chooser screen left and the folder screen for `path` shown again.
  bool waitForChooserClosed(const std::string& folderPath) {
    return waitFor(
        [&] {
          if (!settled()) return false;
          auto n = nav();
          return n && !n->presentedViewController() && !chooser() && !deviceChooser() && folder() &&
                 folder()->path() == folderPath && !folder()->isWaiting();
        },
        "chooser closed, folder '" + folderPath + "' back");
  }

  std::optional<platform::IndexPath> chooserRowOf(const std::string& name) {
    auto c = chooser();
    auto t = c->tableView();
    for (int r = 0; r < c->numberOfRows(*t, 0); ++r) {
      auto entry = c->entryAt({0, r});
      if (entry && entry->name == name) return platform::IndexPath{0, r};
    }
    return std::nullopt;
  }
  bool tapChooserEntry(const std::string& name) {
    auto at = chooserRowOf(name);
    if (!at) return false;
    chooser()->tableView()->scrollToRow(*at, platform::TableView::ScrollPosition::kMiddle, false);
    return ui().tapRow(chooser()->tableView(), *at);
  }
  bool tapMainButton() { return ui().tap(chooser()->mainButton()); }

  // The client reports Home inactive, through the callback it calls. (The
  // forward tunnel Home is reached through verifies itself only when it
  // connects, so a gateway going away is not reported before a reconnect.)
  void reportHomeInactive() {
    LanDeviceInfo* record = stelGetLanDeviceById(kHome);
    ASSERT_TRUE(record);
    StelCallbackBridge::lanDeviceActiveCallback(0, record);
  }

  // The device's requests with `action`, by target.
  std::vector<std::string> deviceRequests(const std::string& action) const {
    std::vector<std::string> out;
    for (const auto& r : home().requests())
      if (r.target.find("?action=" + action) != std::string::npos) out.push_back(r.target);
    return out;
  }
};

#endif  // TESTS_NAS_APP_CHOOSER_FIXTURE_H_
