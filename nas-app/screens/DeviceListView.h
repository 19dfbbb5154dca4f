#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "nas/client/stel.h"
#include "nas-app/screens/CommonListView.h"
#include "nas-app/transfer/StelCallbackBridge.h"

// The application's main screen: one row per storage device of the account
// (and the one found on the local network) with its state; it opens a
// device, adds one by its activation code or MAC address, and deletes
// owned devices or leaves shared ones.
//
// The rows are read from the storage client at each reload, so a refresh
// may replace them at any time: a multiple deletion captures each selected
// device's id and ownership when it starts, and the rename alert captures
// its device when it opens; neither indexes the list again.
//
// A multiple deletion removes the devices one after the other in selection
// order and stops at the first failure (the rest stay); one success alert
// ends it. The storage client's answers come back as addDeviceResult,
// deleteDeviceResult and unshareDeviceResult on main.
class DeviceListView : public CommonListView, public StelDeviceListReceiver {
 public:
  static constexpr double kRowHeight = 50;
  static constexpr const char* kDeviceCellIdentifier = "kDeviceTableViewCell";
  static constexpr const char* kWaitingCellIdentifier = "kWaitingTableViewCell_ID";
  static constexpr const char* kMacAddressExpression = "^([0-9A-Fa-f]{2}[:-]{0,1}){5}[0-9A-Fa-f]{2}$";
  static constexpr const char* kActivationCodeExpression =
      "^([aAbBcCdDeEfFgGhHiIjJkKmMnNoOpPqQrRsStTuUWxXyYzZ23456789]{4}-){2}"
      "[aAbBcCdDeEfFgGhHiIjJkKmMnNoOpPqQrRsStTuUWxXyYzZ23456789]{4}$";

  // One device as a deletion needs it, read when the deletion starts.
  struct DeviceToDelete {
    int id = 0;
    bool owned = true;
  };

  // Made once by the application delegate (which it holds weakly); it
  // receives the results of the device operations.
  static std::shared_ptr<DeviceListView> create(std::weak_ptr<Navigator> navigator, Common& common);
  explicit DeviceListView(std::weak_ptr<Navigator> navigator, Common& common);

  std::string kind() const override { return "DeviceListView"; }

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;

  void refresh() override;
  void onLanDeviceStateChanged() override;
  void onLanDeviceActiveStateChanged();

  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  double heightForRow(platform::TableView&, const platform::IndexPath&) override { return kRowHeight; }
  bool canEditRow(platform::TableView&, const platform::IndexPath& row) override;
  // In edit mode the local device's row cannot be chosen.
  bool shouldSelectRow(platform::TableView& table, const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;
  void didDeselectRow(platform::TableView& table, const platform::IndexPath& row) override;

  void showCreateAlert() override;
  void showActivationCode();
  void showRenameAlert() override;
  void alertClickedButtonAtIndex(platform::AlertView& alert, int index) override;
  // The whole text matches the pattern, letters of any case.
  static bool isValid(const std::string& text, const std::string& expression);
  void addDevice(const std::string& code);
  void addDeviceResult(int status) override;

  void startDeleteRows() override;
  void deleteSingleRowAtIndexPath(const platform::IndexPath& row) override;
  void deleteDeviceFromList();
  void deleteDevice(const DeviceToDelete& device);
  void deleteDeviceResult(int status) override;
  void unshareDeviceResult(int status) override;
  void finishDelete();
  void showDeleteFailedAlertForStatus(int status);
  void updateEditButtonsForIndexPath(const platform::IndexPath& row);

  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  // The device a rename alert was opened for, while it is open.
  std::optional<int> renameDeviceId() const { return renameDeviceId_; }

 private:
  // The record of a row, freed on scope exit; null past the client's rows.
  using DeviceRecord = std::unique_ptr<LanDeviceInfo, void (*)(LanDeviceInfo*)>;
  static DeviceRecord recordAt(int index);

  // The devices still to delete, captured when the deletion started.
  std::vector<DeviceToDelete> pendingDeletes_;
  std::optional<int> renameDeviceId_;
};
