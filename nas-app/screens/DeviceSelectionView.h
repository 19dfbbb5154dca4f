// The upload chooser's first screen: one row per storage device of the
// client (the device list's cell), read again on every device notification;
// choosing an active device opens its first folder level (the device root,
// or the top of its only disk) as an upload target. The main button stays
// disabled: a device is not a target.
//
// Invariants (main thread only): rows are read from the client at each
// reload and each record is freed at once, so a refresh may change them at
// any time; a choice reads its row's record when it is made.
#pragma once

#include <memory>
#include <string>

#include "nas-app/screens/SelectionView.h"

class DeviceSelectionView : public SelectionView {
 public:
  static constexpr const char* kDeviceCellIdentifier = "kDeviceTableViewCell";

  static std::shared_ptr<DeviceSelectionView> create(std::weak_ptr<Navigator> navigator, Common& common,
                                                     const platform::Rect& frame, platform::TableViewStyle style);
  DeviceSelectionView(std::weak_ptr<Navigator> navigator, Common& common, const platform::Rect& frame,
                      platform::TableViewStyle style);

  std::string kind() const override { return "DeviceSelectionView"; }

  void viewWillAppear(bool animated) override;
  // Hides the waiting row and reads the devices again.
  void refresh();
  void onLanDeviceStateChanged() override;

  int numberOfRows(platform::TableView&, int section) override;
  std::shared_ptr<platform::TableViewCell> cellForRow(platform::TableView& table,
                                                      const platform::IndexPath& row) override;
  void didSelectRow(platform::TableView& table, const platform::IndexPath& row) override;
};
