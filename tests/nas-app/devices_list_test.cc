// The device list through the whole application on the simulated home
// network: its rows, adding a device, deleting owned devices and leaving a
// shared one, and opening the only device of an account.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "devices_fixture.h"
#include "support/service_server.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TextField.h"
#include "platform/ui/Toolbar.h"

namespace {

using platform::IndexPath;
using testsupport::ServiceFault;

class DeviceListTest : public DevicesAppTest {
 protected:
  // Launched on a phone with the default account, every state known.
  void launchSettled(const Account& account = Account()) {
    startAccount(account);
    if (HasFatalFailure()) return;
    launchRemembered("iPhone");
    if (HasFatalFailure()) return;
    // Each active device's root listing reloads the list when it comes,
    // which ends a swipe's delete confirmation: settled is after all three.
    int rootListings = 0;
    const auto token = common().center().observeUnowned(
        kLanDeviceRootInfoChanged, nullptr, [&](const platform::Notification&) { rootListings++; });
    const bool settled = waitFor(
        [&] {
          const auto home = row("Home / Disk1"), cellar = row("Cellar"), friendRow = row("Friend"),
                     attic = row("Attic");
          return home && cellar && friendRow && attic && home->icon == "router_on.png" &&
                 cellar->icon == "router_off.png" && friendRow->icon == "router_on.png" &&
                 attic->icon == "router_on.png" && rootListings >= 3;
        },
        "every device's state and each active one's root listing");
    common().center().remove(token);
    ASSERT_TRUE(settled) << rootListings << " root listings\n" << net_.output();
    // The single-device screen went away with the list; its animation ends.
    ui().advance(1);
    auto nav = app_.delegate->getNavigationController();
    ASSERT_EQ(nav->presentedViewController(), nullptr) << ui().dump();
  }

  // Types `typed` into the add alert and confirms it.
  bool addWithText(const std::string& typed) {
    // The add button is an icon: tapped where the tool bar draws it.
    auto nav = app_.delegate->getNavigationController();
    auto add = list()->standardToolbarItems().at(3);
    if (!nav || !ui().tap(nav->toolbar()->viewForItem(add.get()))) return false;
    if (!waitFor([&] { return alertTitle() == text("Add_device"); }, "the add alert")) return false;
    if (!typed.empty() && !ui().type(typed)) return false;
    return ui().tapAlertButton("OK");
  }

  bool selectRows(const std::vector<std::string>& names) {
    if (!list()->isEditing() && !ui().tapBarItem("Edit")) return false;
    for (const auto& name : names) {
      const int at = rowOf(name);
      if (at < 0 || !ui().tapRow(table(), IndexPath{0, at})) return false;
    }
    return true;
  }

  std::shared_ptr<platform::BarButtonItem> editItem(int place) const {
    return list()->editToolbarItems().at(static_cast<size_t>(place));
  }

  // The gateways the service was asked to remove, in order.
  std::vector<std::string> removals() {
    std::vector<std::string> out;
    for (const auto& r : service().requestsTo("/kv/gc/"))
      if (r.method == "DELETE") out.push_back(r.path);
    return out;
  }
};

TEST_F(DeviceListTest, RowsShowStateDiskAndWhoSharesEachDevice) {
  launchSettled();
  const std::vector<DeviceRow> expected{
      {"Home / Disk1", "router_on.png", true, false, false, ""},
      {"Cellar", "router_off.png", false, false, false, ""},
      {"Friend", "router_on.png", true, false, true, text("Shared_by") + " " + kOwner},
      {"Attic", "router_on.png", true, false, false, ""},
  };
  EXPECT_EQ(rows(), expected);
}

// Typed texts: refused ones alert and send nothing, accepted ones go to the
// service trimmed.
TEST_F(DeviceListTest, AddSendsOnlyWellFormedCodesTrimmed) {
  launchSettled();
  struct Case {
    std::string typed;
    std::string refusal;  // empty: sent
    std::string sentCode;
  };
  const std::vector<Case> cases{
      {"", "Device_add_activation_code_empty", ""},
      {"  ", "Device_add_activation_code_empty", ""},
      {"ABCD-EFGH", "Device_add_activation_code_wrong_format", ""},
      {"ABLD-EFGH-2345", "Device_add_activation_code_wrong_format", ""},
      {"ABCD-EFGH-2345-WXYZ", "Device_add_activation_code_wrong_format", ""},
      {"02-00-00-00-09-90", "", "02-00-00-00-09-90"},
      {"020000000990", "", "020000000990"},
      {" ABCD-EFGH-2345 ", "", "ABCD-EFGH-2345"},
      {"abcd-efgh-2345", "", "abcd-efgh-2345"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("typed \"" + c.typed + "\"");
    ASSERT_TRUE(service().clearLog());
    ASSERT_TRUE(addWithText(c.typed)) << ui().lastFailure();
    if (!c.refusal.empty()) {
      ASSERT_TRUE(waitForAlert(text("ErrorHasOccurred"), text(c.refusal)));
      ASSERT_TRUE(closeAlert());
      EXPECT_TRUE(service().requestsTo("/kv/ld/activate").empty());
      continue;
    }
    // Unknown codes: the service answers "incorrect code".
    ASSERT_TRUE(waitForAlert(text("Device_add_failed_title"), text("Device_add_incorrect_code_msg")));
    ASSERT_TRUE(closeAlert());
    const auto sent = service().requestsTo("/kv/ld/activate");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].queryParam("code"), c.sentCode);
  }
}

TEST_F(DeviceListTest, EachActivationStatusShowsItsMessage) {
  const std::vector<std::pair<std::string, std::string>> answers{
      {"{\"status\": \"ALREADYACTIVATED\"}", "Device_add_already_active_msg"},
      {"{\"status\": \"NOTCONNECTED\"}", "Device_add_not_connected_msg"},
      {"{\"status\": \"INCORRECTCODE\"}", "Device_add_incorrect_code_msg"},
      {"{\"status\": \"ERROR\"}", "Device_add_error_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"MANUAL\"}", "Device_add_manual_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"NOTSUPPORTED\"}", "Device_add_not_supported_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"FAILED_ANOTHERACCOUNTASSIGNED\"}",
       "Device_add_another_account_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"FAILED_REACHEDMAXDEVICECOUNT\"}",
       "Device_add_max_count_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"NOANSWER\"}", "Device_add_no_answer_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"NOACCESS\"}", "Device_add_no_access_msg"},
      {"{\"status\": \"FAILED\", \"cameraActivationStatus\": \"FAILED_ACTIVATIONOUTSIDEDEVICELOCALNETWORK\"}",
       "Device_add_outside_local_msg"},
      {"{\"status\": \"SOMETHINGELSE\"}", "Device_add_unexpected_error_msg"},
  };
  // One code per answer: STAT-CASE-AAA<letter>.
  const std::string letters = "ABCDEFGHJKMN";
  Account account;
  account.activationCodes = "{";
  for (size_t i = 0; i < answers.size(); ++i)
    account.activationCodes +=
        std::string(i ? ", " : "") + "\"STAT-CASE-AAA" + letters[i] + "\": " + answers[i].first;
  account.activationCodes += "}";
  launchSettled(account);
  for (size_t i = 0; i < answers.size(); ++i) {
    SCOPED_TRACE(answers[i].first);
    ASSERT_TRUE(addWithText(std::string("STAT-CASE-AAA") + letters[i])) << ui().lastFailure();
    ASSERT_TRUE(waitForAlert(text("Device_add_failed_title"), text(answers[i].second)));
    ASSERT_TRUE(closeAlert());
    EXPECT_FALSE(list()->isWaiting());
  }
}

TEST_F(DeviceListTest, AddedDeviceAppearsAfterTheClientsNextList) {
  Account account;
  account.gateways.push_back(gateway(5, "CONNECTED"));
  account.activationCodes = "{\"ABCD-EFGH-2345\": {\"status\": \"SUCCESS\", \"cameraActivationStatus\": \"OK\", "
                            "\"_adds\": " + device(5, "Garage", "") + "}}";
  launchSettled(account);
  ASSERT_FALSE(row("Garage"));
  ASSERT_TRUE(addWithText("ABCD-EFGH-2345")) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Device_add_success_title"), text("Device_add_success_msg")));
  ASSERT_TRUE(closeAlert());
  ASSERT_TRUE(waitFor([&] { return row("Garage").has_value(); }, "the new row")) << net_.output();
  EXPECT_EQ(rows().size(), 5u);
}

// Three owned devices go one after the other in selection order, with one
// success alert, although the rows move under the deletion: each removal
// makes the client reload the list, and the second removal is held back
// until that reload showed.
TEST_F(DeviceListTest, DeletingSeveralOwnedDevicesFollowsTheSelection) {
  launchSettled();
  ASSERT_TRUE(selectRows({"Home / Disk1", "Cellar", "Attic"})) << ui().lastFailure();
  EXPECT_EQ(editItem(CommonListView::kDeleteItem)->title(), text("Delete") + " (3)");
  EXPECT_TRUE(editItem(CommonListView::kDeleteItem)->isEnabled());
  EXPECT_FALSE(editItem(CommonListView::kRenameItem)->isEnabled());

  ServiceFault slow;
  slow.path = "/kv/gc/2";
  slow.method = "DELETE";
  slow.delayMs = 1500;
  ASSERT_TRUE(service().addFault(slow));
  const size_t listsBefore = service().requestsTo("/kv/ld").size();
  ASSERT_TRUE(ui().tapBarItem(text("Delete") + " (3)")) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Device_delete_success_title"), text("Device_delete_success_msg")))
      << net_.output();
  EXPECT_EQ(removals(), (std::vector<std::string>{"/app/kv/gc/1", "/app/kv/gc/2", "/app/kv/gc/4"}));
  EXPECT_GT(service().requestsTo("/kv/ld").size(), listsBefore);
  EXPECT_FALSE(list()->isEditing());
  ASSERT_TRUE(closeAlert());
  ASSERT_TRUE(waitFor([&] { return rows().size() == 1; }, "only Friend left")) << net_.output();
  EXPECT_EQ(rows()[0].name, "Friend");
  EXPECT_EQ(platform::AlertPresentation::visible(), nullptr) << "one success alert only";
}

TEST_F(DeviceListTest, AFailedRemovalStopsTheDeletion) {
  launchSettled();
  ServiceFault refused;
  refused.path = "/kv/gc/2";
  refused.method = "DELETE";
  refused.replaceBody = true;
  refused.body = "{\"status\": \"FAILED\"}";
  ASSERT_TRUE(service().addFault(refused));
  ASSERT_TRUE(selectRows({"Home / Disk1", "Cellar", "Attic"})) << ui().lastFailure();
  ASSERT_TRUE(ui().tapBarItem(text("Delete") + " (3)")) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Device_delete_failed_title"), text("Device_delete_failed_msg"))) << net_.output();
  EXPECT_FALSE(list()->isEditing());
  ASSERT_TRUE(closeAlert());
  // Home's removal made the client reload; once that shows, Attic is still
  // listed and was never asked for.
  ASSERT_TRUE(waitFor([&] { return rows().size() == 3 && !row("Home / Disk1"); }, "the list after Home left"));
  EXPECT_TRUE(row("Attic").has_value());
  EXPECT_EQ(removals(), (std::vector<std::string>{"/app/kv/gc/1", "/app/kv/gc/2"}));
}

TEST_F(DeviceListTest, LeavingASharedDeviceSendsTheNameEscapedOnce) {
  launchSettled();
  ASSERT_TRUE(selectRows({"Friend"})) << ui().lastFailure();
  EXPECT_EQ(editItem(CommonListView::kDeleteItem)->title(), text("Delete") + " (1)");
  EXPECT_TRUE(editItem(CommonListView::kDeleteItem)->isEnabled());
  EXPECT_FALSE(editItem(CommonListView::kRenameItem)->isEnabled());
  ASSERT_TRUE(ui().tapBarItem(text("Delete") + " (1)")) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Device_delete_success_title"), text("Device_delete_success_msg"))) << net_.output();
  const auto sent = service().requestsTo("/kv/ld/unshare");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_NE(sent[0].query.find("email=demo%40example.org"), std::string::npos) << sent[0].query;
  EXPECT_NE(sent[0].query.find("lanDeviceId=30"), std::string::npos) << sent[0].query;
  EXPECT_TRUE(removals().empty());
  // The client reloads the account's devices after leaving one.
  EXPECT_TRUE(waitFor(
      [&] {
        bool left = false;
        for (const auto& r : service().requests()) {
          if (r.path == "/app/kv/ld/unshare") left = true;
          if (left && r.path == "/app/kv/ld") return true;
        }
        return false;
      },
      "a device list after the leave"));
  ASSERT_TRUE(closeAlert());
  EXPECT_TRUE(waitFor([&] { return rows().size() == 3 && !row("Friend"); }, "the list without Friend"));
}

// A swipe deletes its one row; edit mode after a swipe, kept or dropped,
// is a full one again.
TEST_F(DeviceListTest, ASwipeDeletesItsRowOnly) {
  launchSettled();
  auto nav = app_.delegate->getNavigationController();
  ASSERT_TRUE(ui().drag(table()->cellForRow(IndexPath{0, rowOf("Cellar")}), {-80, 0})) << ui().lastFailure();
  ASSERT_TRUE(table()->rowShowingDeleteConfirmation());
  ASSERT_TRUE(ui().tapRow(table(), IndexPath{0, rowOf("Cellar")})) << ui().lastFailure();
  ASSERT_FALSE(table()->rowShowingDeleteConfirmation());
  ASSERT_TRUE(ui().tapBarItem("Edit")) << ui().lastFailure();
  EXPECT_EQ(nav->toolbar()->items(), list()->editToolbarItems());
  ASSERT_TRUE(ui().tapBarItem("Done")) << ui().lastFailure();

  ASSERT_TRUE(ui().swipeDelete(table(), IndexPath{0, rowOf("Attic")})) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Device_delete_success_title"), text("Device_delete_success_msg"))) << net_.output();
  EXPECT_EQ(removals(), std::vector<std::string>{"/app/kv/gc/4"});
  ASSERT_TRUE(closeAlert());
  ASSERT_TRUE(waitFor([&] { return rows().size() == 3 && !row("Attic"); }, "the list without Attic"));
  ASSERT_TRUE(ui().tapBarItem("Edit")) << ui().lastFailure();
  EXPECT_EQ(nav->toolbar()->items(), list()->editToolbarItems());
}

TEST_F(DeviceListTest, ARefusedLeaveAlerts) {
  launchSettled();
  ServiceFault refused;
  refused.path = "/kv/ld/unshare";
  refused.replaceBody = true;
  refused.body = "{\"status\": \"FAILED_EMAILPROBLEM\"}";
  ASSERT_TRUE(service().addFault(refused));
  ASSERT_TRUE(selectRows({"Friend"})) << ui().lastFailure();
  ASSERT_TRUE(ui().tapBarItem(text("Delete") + " (1)")) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Device_delete_error_title"), text("Device_delete_error_msg"))) << net_.output();
  EXPECT_FALSE(list()->isEditing());
  ASSERT_TRUE(closeAlert());
  EXPECT_TRUE(row("Friend").has_value());
}

TEST_F(DeviceListTest, EditButtonsFollowTheSelection) {
  launchSettled();
  ASSERT_TRUE(ui().tapBarItem("Edit")) << ui().lastFailure();
  EXPECT_EQ(editItem(CommonListView::kDeleteItem)->title(), text("Delete"));
  EXPECT_FALSE(editItem(CommonListView::kDeleteItem)->isEnabled());
  EXPECT_FALSE(editItem(CommonListView::kRenameItem)->isEnabled());
  ASSERT_TRUE(selectRows({"Cellar"}));
  EXPECT_EQ(editItem(CommonListView::kDeleteItem)->title(), text("Delete") + " (1)");
  EXPECT_TRUE(editItem(CommonListView::kRenameItem)->isEnabled());
  ASSERT_TRUE(selectRows({"Attic"}));
  EXPECT_EQ(editItem(CommonListView::kDeleteItem)->title(), text("Delete") + " (2)");
  EXPECT_FALSE(editItem(CommonListView::kRenameItem)->isEnabled());
  // Deselecting Attic leaves Cellar, an owned device: rename again.
  ASSERT_TRUE(ui().tapRow(table(), IndexPath{0, rowOf("Attic")}));
  EXPECT_EQ(editItem(CommonListView::kDeleteItem)->title(), text("Delete") + " (1)");
  EXPECT_TRUE(editItem(CommonListView::kRenameItem)->isEnabled());

  // The rename alert names the device chosen when it opened; OK ends the
  // editing and sends nothing.
  ASSERT_TRUE(ui().tapBarItem(text("Rename"))) << ui().lastFailure();
  ASSERT_TRUE(waitForAlert(text("Rename"), " "));
  EXPECT_EQ(list()->alertTextField()->text(), "Cellar");
  EXPECT_EQ(list()->renameDeviceId(), kCellar);
  ASSERT_TRUE(ui().tapAlertButton("OK"));
  EXPECT_FALSE(list()->isEditing());
  EXPECT_FALSE(list()->renameDeviceId());
  EXPECT_TRUE(removals().empty());
}

// Only one device in the account: the phone's waiting screen and the
// tablet's list open it as soon as its root listing is known.
struct SingleCase {
  const char* kind;
  std::vector<std::pair<int, std::string>> disks;
  std::vector<std::string> path;
  std::string disk;
};
void PrintTo(const SingleCase& c, std::ostream* out) { *out << c.kind << " with " << c.disks.size() << " disk(s)"; }

class SingleDeviceTest : public DevicesAppTest, public ::testing::WithParamInterface<SingleCase> {};

TEST_P(SingleDeviceTest, TheOnlyDeviceOpensByItself) {
  Account account;
  account.gateways = {gateway(1, "CONNECTED")};
  account.devices = {device(1, "Home", "")};
  startAccount(account, GetParam().disks);
  launchRemembered(GetParam().kind);
  bool rootKnown = false;
  const auto token = common().center().observeUnowned(kLanDeviceRootInfoChanged, nullptr,
                                                      [&](const platform::Notification&) { rootKnown = true; });
  // A tablet shows the list beside the folders when held sideways.
  if (std::string(GetParam().kind) == "iPad") {
    ASSERT_TRUE(ui().rotate(platform::InterfaceOrientation::LandscapeLeft));
  }
  const bool arrived = waitFor([&] { return rootKnown; }, "the device's root listing");
  common().center().remove(token);
  ASSERT_TRUE(arrived) << net_.output();
  // The waiting screen leaves and the folder screen comes, each animated.
  ui().advance(1);
  ui().advance(1);
  auto nav = app_.delegate->getNavigationController();
  ASSERT_TRUE(nav->topViewController()) << ui().dump();
  EXPECT_EQ(nav->topViewController()->kind(), "DirListView") << ui().dump();
  EXPECT_EQ(nav->presentedViewController(), nullptr) << ui().dump();
  EXPECT_EQ(common().currentDeviceId, static_cast<unsigned>(kHome));
  EXPECT_EQ(common().currentPath, GetParam().path);
  EXPECT_EQ(common().currentDiskName, GetParam().disk);
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, SingleDeviceTest,
    ::testing::Values(SingleCase{"iPhone", {{10, "Disk1"}}, {""}, "Disk1"},
                      SingleCase{"iPad", {{10, "Disk1"}}, {""}, "Disk1"},
                      SingleCase{"iPhone", {{10, "Disk1"}, {10, "Disk2"}}, {"/"}, ""}),
    [](const ::testing::TestParamInfo<SingleCase>& info) {
      return std::string(info.param.kind) + (info.param.disks.size() == 1 ? "OneDisk" : "TwoDisks");
    });

}  // namespace
