// The folder screens' tests on the whole application: the account's one
// device Home (10) behind an on-line gateway, with the disks "Disk1" and
// "My Disk", so launching with the remembered login opens the device's
// root (its list of disks) by itself. Files are written into the running
// device's folder; rows are read as the user sees them.
#ifndef TESTS_NAS_APP_BROWSE_FIXTURE_H_
#define TESTS_NAS_APP_BROWSE_FIXTURE_H_

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "devices_fixture.h"
#include "nas-app/cells/DirTableViewCell.h"
#include "nas-app/cells/FileTableViewCell.h"
#include "nas-app/screens/DirListView.h"
#include "nas/proxy/StelvaneProxy.h"
#include "platform/ui/BarButtonItem.h"

class BrowseAppTest : public DevicesAppTest {
 protected:
  void TearDown() override {
    DevicesAppTest::TearDown();
    StelvaneProxy::setRequestObserver(nullptr);
  }

  // Records what the app asks of its local server (the cache may answer
  // some without the device): "<decoded path>" per ended request, by action.
  void observeLocalRequests() {
    StelvaneProxy::setRequestObserver([this](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
      if (event != EvHTPRequest::ReplyEvent::kEnded || r.observedAction().empty()) return;
      std::lock_guard<std::mutex> lock(localMutex_);
      local_.emplace_back(r.observedAction(), r.observedPath());
    });
  }
  // The paths asked with `action` since the last call, in order; the others
  // are kept.
  std::vector<std::string> takeLocalRequests(const std::string& action) {
    std::lock_guard<std::mutex> lock(localMutex_);
    std::vector<std::string> out;
    std::vector<std::pair<std::string, std::string>> rest;
    for (auto& r : local_) {
      if (r.first == action) {
        out.push_back(r.second);
      } else {
        rest.push_back(r);
      }
    }
    local_ = std::move(rest);
    return out;
  }

  void startHome() {
    Account account;
    account.gateways = {gateway(1, "CONNECTED")};
    account.devices = {device(1, "Home", "")};
    startAccount(account, {{kHome, "Disk1"}, {kHome, "My Disk"}});
  }
  testsupport::NasDevice home() const { return testsupport::NasDevice(net_, kHome); }

  // Writes a file of `size` bytes (a hole when sparse) with the given mtime.
  bool putFile(const std::string& devicePath, int64_t size, int64_t mtime = 0, bool sparse = false) {
    if (!home().putFile(devicePath, sparse ? std::string() : std::string(static_cast<size_t>(size), 'x')))
      return false;
    const std::string local = home().pathOf(devicePath);
    if (sparse && ::truncate(local.c_str(), size) != 0) return false;
    if (mtime == 0) return true;
    const timeval times[2] = {{mtime, 0}, {mtime, 0}};
    return ::utimes(local.c_str(), times) == 0;
  }
  bool makeFolder(const std::string& devicePath) { return home().putFile(devicePath + "/.keep", ""); }

  // Launches as `kind` and waits for the device's root on screen.
  void launchAtRoot(const std::string& kind) {
    launchRemembered(kind);
    if (kind == "iPad") {
      ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::LandscapeLeft));
    }
    ASSERT_TRUE(waitForFolder("/")) << net_.output();
  }

  std::shared_ptr<platform::NavigationController> nav() { return delegate().getNavigationController(); }
  // The folder screen on top, if any.
  std::shared_ptr<DirListView> folder() {
    auto n = nav();
    return n ? std::dynamic_pointer_cast<DirListView>(n->topViewController()) : nullptr;
  }
  std::shared_ptr<platform::TableView> folderTable() { return folder()->tableView(); }

  // The folder screen for `path` is on top, settled, and shows its listing.
  bool waitForFolder(const std::string& path) {
    return waitFor(
        [&] {
          auto n = nav();
          if (n && n->isInTransition()) ui().advance(kPushSeconds);
          auto f = folder();
          return f && f->path() == path && !f->isWaiting() && n && !n->isInTransition();
        },
        "folder '" + path + "' shown");
  }

  // Where the entry named `name` stands in the table; none when absent.
  std::optional<platform::IndexPath> rowOfEntry(const std::string& name) {
    auto f = folder();
    auto t = folderTable();
    for (int s = 0; s < f->numberOfSections(*t); ++s)
      for (int r = 0; r < f->numberOfRows(*t, s); ++r) {
        auto entry = f->entryAt({s, r});
        if (entry && entry->name == name) return platform::IndexPath{s, r};
      }
    return std::nullopt;
  }
  // Brings the entry's row on screen and returns its cell.
  std::shared_ptr<platform::TableViewCell> showEntry(const std::string& name) {
    auto at = rowOfEntry(name);
    if (!at) return nullptr;
    folderTable()->scrollToRow(*at, platform::TableView::ScrollPosition::kMiddle, false);
    return folderTable()->cellForRow(*at);
  }
  // Taps the entry once it is listed: a screen may show before its listing
  // arrives.
  bool tapEntry(const std::string& name) {
    if (!waitFor([&] { return rowOfEntry(name).has_value(); }, "'" + name + "' listed")) return false;
    if (!showEntry(name)) return false;
    return ui().tapRow(folderTable(), *rowOfEntry(name));
  }
  // The names of the rows on screen, as they read.
  std::vector<std::string> visibleNames() {
    std::vector<std::string> out;
    auto t = folderTable();
    for (const auto& at : t->visibleRows()) {
      auto cell = std::dynamic_pointer_cast<uicommon::DisplayCell>(t->cellForRow(at));
      if (cell && cell->nameLabel()) out.push_back(cell->nameLabel()->text());
    }
    return out;
  }
  // The names of the whole listing in table order.
  std::vector<std::string> listedNames() {
    std::vector<std::string> out;
    auto f = folder();
    auto t = folderTable();
    for (int s = 0; s < f->numberOfSections(*t); ++s)
      for (int r = 0; r < f->numberOfRows(*t, s); ++r)
        if (auto entry = f->entryAt({s, r})) out.push_back(entry->name);
    return out;
  }

  std::mutex localMutex_;
  std::vector<std::pair<std::string, std::string>> local_;  // (action, path)

  // Edit mode with the named entries selected, in this order.
  bool selectEntries(const std::vector<std::string>& names) {
    if (!folder()->isEditing() && !ui().tapBarItem("Edit")) return false;
    for (const auto& name : names)
      if (!tapEntry(name)) return false;
    return true;
  }
};

#endif  // TESTS_NAS_APP_BROWSE_FIXTURE_H_
