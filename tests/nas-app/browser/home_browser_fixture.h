// The storage application in headless Chromium with a remembered login to
// an account of one device, Home (10), behind an on-line gateway: a person
// opens the device, its disks and folders by touching their rows on the
// page. Tests put the device's files, then launch.
#ifndef TESTS_NAS_APP_BROWSER_HOME_BROWSER_FIXTURE_H_
#define TESTS_NAS_APP_BROWSER_HOME_BROWSER_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "UserDefaults.h"
#include "app_browser_fixture.h"
#include "media/MediaDigest.h"
#include "nas-app/Common.h"
#include "nas-app/DeviceListView.h"
#include "nas-app/DeviceTableViewCell.h"
#include "nas-app/DirListView.h"
#include "support/nas_device.h"
#include "ui/NavigationController.h"

namespace platform::renderer {

class HomeBrowserTest : public AppBrowserTest {
 protected:
  static constexpr const char* kUser = "demo@example.org";
  static constexpr const char* kCookie = "COOKIE-DEMO";
  static constexpr int kHome = 10;

  static std::string scenario() {
    return std::string("{\"account\": {\"email\": \"") + kUser + "\", \"sessions\": [],\n" +
           " \"login\": {\"username\": \"" + kUser + "\", \"password\": \"demo\", \"sessionId\": \"SESSION-DEMO\"," +
           " \"rememberMeCookie\": \"" + kCookie + "\"}},\n" +
           " \"gateways\": [{\"gatewayClientId\": 1, \"status\": \"CONNECTED\", \"version\": \"2.9\"," +
           " \"mac\": \"02:00:00:00:00:01\", \"_forward\": \"public\"}],\n" +
           " \"devices\": [{\"_gateway\": 1, \"lanDeviceId\": 10, \"mac\": \"02:00:00:00:01:10\", \"name\": \"Home\"," +
           " \"deviceDesc\": {\"classDevice\": \"nas\"}}]}";
  }

  static std::string sha256(const std::string& bytes) {
    MediaDigest digest;
    digest.add(bytes.data(), bytes.size());
    return digest.hex();
  }

  // Starts the network and remembers the login for the next launch.
  void startHome() {
    ASSERT_TRUE(net_.startWithText(scenario())) << net_.output();
    UserDefaults stored(sandbox_->preferences(), StorageAppFactory::kDefaultsName);
    stored.setString(kUsernameKey, kUser);
    stored.setBool(kSavePasswordKey, true);
    stored.setString(kRememberMeKey, kCookie);
  }
  testsupport::NasDevice home() const { return testsupport::NasDevice(net_, kHome); }

  std::shared_ptr<NavigationController> lists() { return app_.delegate->getNavigationController(); }
  // The folder screen for `path`, on top, settled and listed.
  std::shared_ptr<DirListView> waitForFolder(const std::string& path) {
    std::shared_ptr<DirListView> shown;
    waitOnLoop([&] {
      const auto nav = lists();
      shown = std::dynamic_pointer_cast<DirListView>(nav->topViewController());
      return shown && shown->path() == path && !shown->isWaiting() && !nav->isInTransition();
    });
    return shown && shown->path() == path ? shown : nullptr;
  }
  // Touches the row of the entry named `name` on the page.
  bool tapEntry(DirListView& folder, const std::string& name) {
    const auto table = folder.tableView();
    for (int s = 0; s < folder.numberOfSections(*table); ++s)
      for (int r = 0; r < folder.numberOfRows(*table, s); ++r) {
        const auto entry = folder.entryAt({s, r});
        if (!entry || entry->name != name) continue;
        table->scrollToRow({s, r}, TableView::ScrollPosition::kMiddle, false);
        const auto cell = table->cellForRow({s, r});
        return cell && pageTap(*cell);
      }
    return false;
  }

  // The device's list of disks, once shown: the device opens by itself
  // where it is the only one; else its row, once its tunnel works, is
  // touched.
  std::shared_ptr<DirListView> openHome() {
    std::shared_ptr<TableViewCell> deviceRow;
    const bool shown = waitOnLoop([&] {
      const auto nav = lists();
      if (nav->isInTransition()) return false;
      if (const auto folder = std::dynamic_pointer_cast<DirListView>(nav->topViewController())) return true;
      const auto devices = std::dynamic_pointer_cast<DeviceListView>(nav->topViewController());
      if (!devices || devices->isWaiting()) return false;
      for (const auto& cell : devices->tableView()->visibleCells()) {
        const auto row = std::dynamic_pointer_cast<DeviceTableViewCell>(cell);
        if (row && row->nameLabel()->text() == "Home" &&
            row->accessoryType() == TableViewCellAccessory::kDisclosureIndicator)
          deviceRow = row;
      }
      return deviceRow != nullptr;
    });
    if (!shown || (deviceRow && !pageTap(*deviceRow))) return nullptr;
    return waitForFolder("/");
  }
  // The folder `name` at the top of Disk1, opened row by row; none (and a
  // failure saying where it stopped) when a step does not come.
  std::shared_ptr<DirListView> openDisk1Folder(const std::string& name) {
    const auto root = openHome();
    const auto disk = root && tapEntry(*root, "Disk1") ? waitForFolder("") : nullptr;
    const auto folder = disk && tapEntry(*disk, name) ? waitForFolder("/" + name) : nullptr;
    if (!folder)
      ADD_FAILURE() << "opening /Disk1/" << name << " stopped at "
                    << (disk ? "the disk" : root ? "the device" : "the device list") << "; " << browser().lastFailure()
                    << "\n"
                    << net_.output() << dumpScreen(*app_.window);
    return folder;
  }
};

}  // namespace platform::renderer

#endif  // TESTS_NAS_APP_BROWSER_HOME_BROWSER_FIXTURE_H_
