/*
 * Shows the day flags of a schedule block as a checklist and flips one flag per tap. The row
 * number serves directly as the block's day index, and no copy of the flags is kept here, so the
 * block is the only state. setCurrent() comes before the screen is shown; each appearance then
 * reloads the rows from that block.
 */
#include "camera-app/screens/ScheduleDays.h"

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "ui-common/LocalTableViewCell.h"

// The object has to be owned by a shared_ptr, because viewDidLoad() calls shared_from_this().
std::shared_ptr<ScheduleDays> ScheduleDays::create() { return std::shared_ptr<ScheduleDays>(new ScheduleDays()); }

std::shared_ptr<platform::TableView> ScheduleDays::tableView() {
  return std::static_pointer_cast<platform::TableView>(view());
}

void ScheduleDays::loadView() {
  auto table = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, 416), platform::TableViewStyle::kGrouped);
  table->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  table->setScrollEnabled(false);
  setView(table);
}

void ScheduleDays::viewDidLoad() {
  setTitle(cameraText("Days"));
  const auto self = std::static_pointer_cast<ScheduleDays>(shared_from_this());
  tableView()->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView()->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
}

void ScheduleDays::viewWillAppear(bool) { tableView()->reloadData(); }

std::shared_ptr<platform::TableViewCell> ScheduleDays::cellForRow(platform::TableView& table,
                                                                  const platform::IndexPath& row) {
  auto cell = table.dequeueReusableCell(kCellIdentifier);
  if (!cell) {
    cell = std::make_shared<uicommon::LocalTableViewCell>(platform::TableViewCellStyle::kDefault, kCellIdentifier);
    cell->setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  }
  const CameraLook& look = CameraLook::shared();
  // Without a block no day counts as applying, so the rows are drawn unchecked.
  const bool applies = current_ && current_->day(row.row);
  cell->textLabel()->setText(ScheduleBlockData::dayLabel(row.row, *cameraAppStrings()));
  // A reused cell may have shown another day, so the colour and the checkmark are set in both
  // cases.
  cell->textLabel()->setTextColor(applies ? look.blueColor() : look.textColor());
  cell->setAccessoryType(applies ? platform::TableViewCellAccessory::kCheckmark : platform::TableViewCellAccessory::kNone);
  return cell;
}

void ScheduleDays::didSelectRow(platform::TableView& table, const platform::IndexPath& row) {
  if (current_) current_->setDay(row.row, !current_->day(row.row));
  table.reloadData();
}
