/*
 * Lets the user pick one of two control modes from a table with a check mark. The choice lives in
 * selectedIndex_ while the screen is up: it is loaded from the setting on appearing, changed by
 * row taps, and written back on disappearing. Row numbers double as mode values, so no mapping is
 * needed between them.
 */
#include "camera-app/screens/ControlView.h"

#include "camera-app/state/CameraAppStrings.h"
#include "ui-common/DisplayCell.h"

std::shared_ptr<ControlView> ControlView::create(std::shared_ptr<Setting> setting) {
  return std::make_shared<ControlView>(std::move(setting));
}

ControlView::ControlView(std::shared_ptr<Setting> setting) : setting_(std::move(setting)) {
  setTitle(cameraText("Camera_Control"));
}

void ControlView::loadView() {
  tableView_ = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 416), platform::TableViewStyle::kGrouped);
  tableView_->setScrollEnabled(false);
  auto self = std::static_pointer_cast<ControlView>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  setView(tableView_);
}

void ControlView::viewWillAppear(bool) {
  const int mode = setting_ ? setting_->controlMode() : kFrameMode;
  // A mode other than 1 falls back to frame mode, so a stored 7 would show row 0 checked and be
  // written back as 0. Without a setting the screen also starts at frame mode.
  selectedIndex_ = mode == kCameraMode ? kCameraMode : kFrameMode;
  tableView_->reloadData();
}

void ControlView::viewWillDisappear(bool) {
  if (!setting_) return;
  // Stored and saved on each disappearance, even if the user changed nothing.
  setting_->setControlMode(selectedIndex_);
  setting_->save();
}

std::shared_ptr<platform::TableViewCell> ControlView::cellForRow(platform::TableView& table,
                                                                 const platform::IndexPath& row) {
  auto cell = std::dynamic_pointer_cast<uicommon::DisplayCell>(table.dequeueReusableCell(kCellId));
  if (!cell) cell = std::make_shared<uicommon::DisplayCell>(kCellId);
  cell->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  cell->nameLabel()->setText(cameraText(row.row == kFrameMode ? "Frame_mode" : "Camera_mode"));
  cell->setAccessoryType(row.row == selectedIndex_ ? platform::TableViewCellAccessory::kCheckmark
                                                   : platform::TableViewCellAccessory::kNone);
  return cell;
}

void ControlView::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  selectedIndex_ = row.row == kCameraMode ? kCameraMode : kFrameMode;
  // Reloading moves the check mark, since cellForRow compares each row with selectedIndex_.
  table.reloadData();
  table.deselectRow(row, true);
}
