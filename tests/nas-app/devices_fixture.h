// The device screens' tests on the whole application (AppHomenetTest) with
// an account of their own, launched with the remembered login:
// Home (10, one disk) behind gateway 1, on line; Cellar (20) behind gateway
// 2, off line; Friend (30) behind gateway 3, shared with the user by
// friend@example.org; Attic (40, no disk) behind gateway 4. The rows are
// read as the user sees them.
#ifndef TESTS_NAS_APP_DEVICES_FIXTURE_H_
#define TESTS_NAS_APP_DEVICES_FIXTURE_H_

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "app_homenet_fixture.h"
#include "nas-app/cells/DeviceTableViewCell.h"
#include "nas-app/screens/DeviceListView.h"
#include "platform/ui/TableView.h"

// One row of the device list as the user sees it.
struct DeviceRow {
  std::string name;
  std::string icon;  // "router_on.png" ...
  bool disclosure = false;
  bool spinning = false;  // the connecting indicator turns in the row
  bool badge = false;     // the share badge shows
  std::string info;

  friend bool operator==(const DeviceRow& a, const DeviceRow& b) {
    return a.name == b.name && a.icon == b.icon && a.disclosure == b.disclosure && a.spinning == b.spinning &&
           a.badge == b.badge && a.info == b.info;
  }
};

inline std::ostream& operator<<(std::ostream& out, const DeviceRow& r) {
  return out << "{" << r.name << ", " << r.icon << (r.disclosure ? ", disclosure" : "")
             << (r.spinning ? ", spinning" : "") << (r.badge ? ", badge" : "") << ", \"" << r.info << "\"}";
}

class DevicesAppTest : public AppHomenetTest {
 protected:
  static constexpr const char* kOwner = "friend@example.org";
  static constexpr int kHome = 10, kCellar = 20, kFriend = 30, kAttic = 40;

  static std::string shared(int gateway, const char* name) {
    return device(gateway, name,
                  std::string(", \"shared\": true, \"ownerEmail\": \"") + kOwner + "\", \"_sharedWith\": [\"" + kUser +
                      "\"]");
  }
  struct Account {
    std::vector<std::string> gateways{gateway(1, "CONNECTED"), gateway(2, "OFFLINE"), gateway(3, "CONNECTED"),
                                      gateway(4, "CONNECTED")};
    std::vector<std::string> devices{device(1, "Home", ""), device(2, "Cellar", ""), shared(3, "Friend"),
                                     device(4, "Attic", "")};
    std::string activationCodes = "{}";
  };

  static std::string join(const std::vector<std::string>& parts) {
    std::string out;
    for (const auto& p : parts) out += (out.empty() ? "" : ", ") + p;
    return out;
  }

  // Starts the network with the account; `disks`: device id and folder.
  void startAccount(const Account& account,
                    const std::vector<std::pair<int, std::string>>& disks = {{kHome, "Disk1"}}) {
    const std::string text =
        std::string("{\"account\": {\"email\": \"") + kUser + "\", \"sessions\": [],\n \"login\": {\"username\": \"" +
        kUser + "\", \"password\": \"" + kPassword + "\", \"sessionId\": \"SESSION-DEMO\", \"rememberMeCookie\": \"" +
        kCookie + "\"},\n \"activationCodes\": " + account.activationCodes + "},\n \"gateways\": [" +
        join(account.gateways) + "],\n \"devices\": [" + join(account.devices) + "]}";
    ASSERT_TRUE(net_.startWithText(text)) << net_.output();
    for (const auto& disk : disks) {
      ASSERT_TRUE(testsupport::NasDevice(net_, disk.first).putFile("/" + disk.second + "/hello.txt", "hello"))
          << net_.output();
    }
  }

  void launchRemembered(const std::string& kind) {
    rememberLogin(kUser, kCookie);
    launch(kind);
  }

  std::shared_ptr<DeviceListView> list() const { return app_.delegate->getDeviceListView(); }
  std::shared_ptr<platform::TableView> table() const { return list()->tableView(); }

  // The rows the list shows, in order; none while it waits.
  std::vector<DeviceRow> rows() const {
    std::vector<DeviceRow> out;
    if (list()->isWaiting()) return out;
    auto t = table();
    for (const auto& at : t->visibleRows()) {
      auto cell = std::dynamic_pointer_cast<DeviceTableViewCell>(t->cellForRow(at));
      if (!cell) continue;
      DeviceRow row;
      row.name = cell->nameLabel()->text();
      row.icon = cell->iconName();
      row.disclosure = cell->accessoryType() == platform::TableViewCellAccessory::kDisclosureIndicator;
      row.spinning = cell->view() == cell->connectingView() && cell->connectingView()->isAnimating();
      row.badge = !cell->sharedView()->isHidden();
      row.info = cell->infoLabel()->text();
      out.push_back(row);
    }
    return out;
  }
  std::optional<DeviceRow> row(const std::string& name) const {
    for (const auto& r : rows())
      if (r.name == name) return r;
    return std::nullopt;
  }
  int rowOf(const std::string& name) const {
    const auto all = rows();
    for (size_t i = 0; i < all.size(); ++i)
      if (all[i].name == name) return static_cast<int>(i);
    return -1;
  }

  bool waitForAlert(const std::string& title, const std::string& message) {
    return waitFor([&] { return alertTitle() == title && alertMessage() == message; },
                   "alert " + title + " / " + message);
  }
  bool closeAlert() { return ui().tapAlertButton(text("OK")); }
};

#endif  // TESTS_NAS_APP_DEVICES_FIXTURE_H_
