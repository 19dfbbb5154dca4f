// The storage application in headless Chromium against one storage device,
// Home, with a remembered login: a test puts its files on the device, then
// launches the app, and a person touches the device, disks, folders and
// files on the page.
#ifndef TESTS_NAS_APP_BROWSER_HOME_BROWSER_FIXTURE_H_
#define TESTS_NAS_APP_BROWSER_HOME_BROWSER_FIXTURE_H_

#include <dirent.h>

#include <chrono>
#include <memory>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "../media_fixture.h"
#include "platform/UserDefaults.h"
#include "app_browser_fixture.h"
#include "nas-app/cells/DeviceTableViewCell.h"
#include "nas-app/screens/DeviceListView.h"
#include "nas-app/screens/DirListView.h"
#include "nas-app/state/Common.h"
#include "support/nas_device.h"
#include "platform/ui/ImagePicker.h"
#include "platform/ui/NavigationController.h"

namespace platform::renderer {

class HomeBrowserTest : public AppBrowserTest {
 protected:
  static constexpr const char* kUser = "demo@example.org";
  static constexpr const char* kCookie = "COOKIE-DEMO";
  static constexpr int kHome = 10;

  // Starts the network with Home on line, before files are put on it.
  void startHome() { ASSERT_TRUE(net_.startWithText(scenario())) << net_.output(); }
  testsupport::NasDevice home() const { return testsupport::NasDevice(net_, kHome); }

  // Launches the app as `kind` with the login remembered.
  void launchLoggedIn(const std::string& kind) {
    UserDefaults stored(sandbox_->preferences(), StorageAppFactory::kDefaultsName);
    stored.setString(kUsernameKey, kUser);
    stored.setBool(kSavePasswordKey, true);
    stored.setString(kRememberMeKey, kCookie);
    launchApp(kind);
  }

  std::shared_ptr<NavigationController> lists() { return app_.delegate->getNavigationController(); }

  // Home's list of disks, shown. The device opens by itself where it is
  // the only one; else the person clicks its row once the row offers it.
  std::shared_ptr<DirListView> openHome() { return openDevice("Home"); }

  std::shared_ptr<DirListView> openDevice(const std::string& name) {
    bool offered = false;
    const bool shown = waitOnLoop([&] {
      const auto nav = lists();
      if (nav->isInTransition()) return false;
      if (std::dynamic_pointer_cast<DirListView>(nav->topViewController())) return true;
      const auto devices = std::dynamic_pointer_cast<DeviceListView>(nav->topViewController());
      if (!devices || devices->isWaiting()) return false;
      for (const auto& cell : devices->tableView()->visibleCells()) {
        const auto row = std::dynamic_pointer_cast<DeviceTableViewCell>(cell);
        if (row && row->nameLabel()->text() == name &&
            row->accessoryType() == TableViewCellAccessory::kDisclosureIndicator)
          offered = true;
      }
      return offered;
    });
    EXPECT_TRUE(shown) << net_.output() << dumpScreen(*app_.window);
    if (!shown) return nullptr;
    if (offered && !personClicksText(name)) {
      ADD_FAILURE() << personFailure();
      return nullptr;
    }
    return waitForFolder("/");
  }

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

  // The person clicks the row showing `name` on the page; the folder's
  // listing has it.
  bool tapEntry(DirListView& folder, const std::string& name) {
    return listed(folder, name) && personClicksText(name);
  }

  // The person clicks the entry `name` in `folder`; waits for the folder screen
  // of `path` it opens.
  std::shared_ptr<DirListView> openFolder(DirListView& folder, const std::string& name, const std::string& path) {
    if (!tapEntry(folder, name)) {
      ADD_FAILURE() << "no row " << name << "; " << personFailure();
      return nullptr;
    }
    auto shown = waitForFolder(path);
    EXPECT_TRUE(shown) << dumpScreen(*app_.window);
    return shown;
  }

  // Home, then its disk `disk`, then the folder `name` at the disk's top,
  // each clicked on the page; the folder's screen.
  std::shared_ptr<DirListView> openTopFolder(const std::string& disk, const std::string& name) {
    const auto root = openHome();
    const auto top = root ? openFolder(*root, disk, "") : nullptr;
    return top ? openFolder(*top, name, "/" + name) : nullptr;
  }

  // The person's choice of `file` in the browser's file chooser of the
  // picker's input.
  bool chooseInPicker(ImagePickerController& picker, const std::string& file) {
    return chooseIn("[data-view=\"" + std::to_string(picker.view()->id()) + "\"] > input.picker", file);
  }
  // The person's choice of `file` in the file chooser of the page's
  // `input` (a selector).
  bool chooseIn(const std::string& input, const std::string& file) {
    if (!pageCaughtUp()) return false;
    return onBrowser([&] {
      if (!browser().waitUntil("document.querySelector('" + input + "')", std::chrono::milliseconds(int(kPatienceSeconds * 1000))))
        return false;
      const auto root = browser().call("DOM.getDocument");
      if (!root) return false;
      Json::Value query(Json::objectValue);
      query["nodeId"] = (*root)["root"]["nodeId"];
      query["selector"] = input;
      const auto node = browser().call("DOM.querySelector", query);
      if (!node) return false;
      Json::Value files(Json::objectValue);
      files["nodeId"] = (*node)["nodeId"];
      files["files"].append(file);
      return browser().call("DOM.setFileInputFiles", files).has_value();
    });
  }
  // The only file of the device folder whose name matches `pattern`, or
  // "" while there is none.
  std::string onlyFileLike(const std::string& deviceFolder, const std::string& pattern) const {
    std::vector<std::string> found;
    if (DIR* dir = ::opendir(home().pathOf(deviceFolder).c_str())) {
      while (const dirent* e = ::readdir(dir))
        if (std::regex_match(e->d_name, std::regex(pattern))) found.push_back(e->d_name);
      ::closedir(dir);
    }
    EXPECT_LE(found.size(), 1u);
    return found.size() == 1 ? found.front() : "";
  }
  // Whether the folder's listing has `name`.
  static bool listed(DirListView& folder, const std::string& name) {
    const auto table = folder.tableView();
    for (int s = 0; s < folder.numberOfSections(*table); ++s)
      for (int r = 0; r < folder.numberOfRows(*table, s); ++r)
        if (const auto entry = folder.entryAt({s, r}); entry && entry->name == name) return true;
    return false;
  }

  // The SHA-256 (hex) of what the page fetches from the URL the script
  // `url` gives, hashed in the page; none when the page failed.
  std::optional<std::string> pageSha256(const std::string& url) {
    const auto digest = onBrowser([&] {
      return browser().evaluate(
          "fetch(" + url + ").then(r => r.arrayBuffer()).then(b => crypto.subtle.digest('SHA-256', b))"
          ".then(h => Array.from(new Uint8Array(h)).map(x => x.toString(16).padStart(2, '0')).join(''))");
    });
    if (!digest || !digest->isString()) return std::nullopt;
    return digest->asString();
  }
  // The SHA-256 (hex) of Home's file at `path`; "" when it cannot be read.
  std::string deviceSha256(const std::string& path, std::size_t* size = nullptr) const {
    std::string bytes;
    if (!home().readFile(path, &bytes)) return "";
    if (size) *size = bytes.size();
    return mediafixture::sha256(bytes);
  }

 private:
  static std::string scenario() {
    return std::string("{\"account\": {\"email\": \"") + kUser + "\", \"sessions\": [],\n" +
           " \"login\": {\"username\": \"" + kUser + "\", \"password\": \"demo\", \"sessionId\": \"SESSION-DEMO\"," +
           " \"rememberMeCookie\": \"" + kCookie + "\"}},\n" +
           " \"gateways\": [{\"gatewayClientId\": 1, \"status\": \"CONNECTED\", \"version\": \"2.9\"," +
           " \"mac\": \"02:00:00:00:00:01\", \"_forward\": \"public\"}],\n" +
           " \"devices\": [{\"_gateway\": 1, \"lanDeviceId\": 10, \"mac\": \"02:00:00:00:01:10\", \"name\": \"Home\"," +
           " \"deviceDesc\": {\"classDevice\": \"nas\"}}]}";
  }
};

}  // namespace platform::renderer

#endif  // TESTS_NAS_APP_BROWSER_HOME_BROWSER_FIXTURE_H_
