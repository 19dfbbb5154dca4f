/*
 * Edits one schedule block through three fixed rows and a single time picker. setCurrent() runs
 * before the editor is shown: it makes the working copy and decides between changing and adding.
 * viewWillAppear() then fills missing times and the labels. The picker writes to the time whose
 * row is selected; the table's selection is the only record of which one that is. save() writes
 * the copy to the camera, and both ways out end in close().
 */
#include "camera-app/screens/ScheduleItem.h"

#include <ctime>

#include "platform/MainLoop.h"
#include "camera-app/cells/ValueLabel.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/Color.h"
#include "platform/ui/NavigationController.h"

namespace {

constexpr double kDaysLabelWidth = 211;
constexpr double kTimeLabelWidth = 94;
constexpr int kMinutesPerDay = 24 * 60;

// The local time of day now, in minutes, by the main loop's clock.
int minutesNow() {
  const auto loop = platform::MainLoop::current();
  // Without a running main loop the system clock is used instead.
  const std::time_t now = static_cast<std::time_t>(loop ? loop->clock().wallTime() : std::time(nullptr));
  std::tm local{};
  localtime_r(&now, &local);
  // 14:30 becomes 14 * 60 + 30 = 870.
  return local.tm_hour * 60 + local.tm_min;
}

}  // namespace

std::shared_ptr<ScheduleItem> ScheduleItem::create(std::weak_ptr<SettingsNavigator> navigator) {
  return std::shared_ptr<ScheduleItem>(new ScheduleItem(std::move(navigator)));
}

void ScheduleItem::setCurrent(const ScheduleBlockData& block, std::optional<std::size_t> index) {
  current_ = std::make_shared<ScheduleBlockData>(block);
  index_ = index;
}

std::shared_ptr<platform::Label> ScheduleItem::makeLabel(double width) const {
  return valuelabel::make(width, CameraLook::shared().boldFontOfSize(kLabelFontSize));
}

void ScheduleItem::loadView() {
  auto page = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 416));
  page->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  tableView_ = std::make_shared<platform::TableView>(platform::Rect(0, 0, 320, kPickerTop),
                                                     platform::TableViewStyle::kGrouped);
  tableView_->setScrollEnabled(false);
  timePicker_ = std::make_shared<platform::PickerTimeView>(
      platform::Rect(0, kPickerTop, 320, platform::PickerView::kHeight));
  page->addSubview(tableView_);
  page->addSubview(timePicker_);
  setView(page);
}

void ScheduleItem::viewDidLoad() {
  daysLabel_ = makeLabel(kDaysLabelWidth);
  startsLabel_ = makeLabel(kTimeLabelWidth);
  endsLabel_ = makeLabel(kTimeLabelWidth);
  // The view can be loaded again after an unload; cells left from the first time would shift the
  // row numbers.
  cells_.clear();
  // The order has to match the Row enum: the loop index becomes the position in cells_, which
  // cellForRow() looks up by row number.
  const char* const names[] = {"Days", "Starts", "Ends"};
  const std::shared_ptr<platform::Label> labels[] = {daysLabel_, startsLabel_, endsLabel_};
  for (int i = 0; i < kRowCount; i++) {
    auto cell = std::make_shared<uicommon::DisplayCell>(kCellIdentifier);
    cell->nameLabel()->setText(cameraText(names[i]));
    cell->setView(labels[i]);
    cells_.push_back(cell);
  }
  cells_[kDaysRow]->setAccessoryBlueChevron();

  const auto self = std::static_pointer_cast<ScheduleItem>(shared_from_this());
  tableView_->setDataSource(std::static_pointer_cast<platform::TableViewDataSource>(self));
  tableView_->setDelegate(std::static_pointer_cast<platform::TableViewDelegate>(self));
  // The editor owns the picker and the picker owns its action, so a strong capture would keep both
  // alive for good.
  std::weak_ptr<ScheduleItem> weak = self;
  timePicker_->addAction(platform::ControlEventValueChanged, [weak] {
    if (const auto editor = weak.lock()) editor->timePickerChanged();
  });
  navigationItem().setLeftBarButtonItem(platform::BarButtonItem::system(platform::BarButtonSystemItem::Cancel, [weak] {
    if (const auto editor = weak.lock()) editor->cancel();
  }));
  navigationItem().setRightBarButtonItem(platform::BarButtonItem::system(platform::BarButtonSystemItem::Save, [weak] {
    if (const auto editor = weak.lock()) editor->save();
  }));
}

void ScheduleItem::fillLabels() {
  daysLabel_->setText(current_ ? current_->daysAsText(*cameraAppStrings()) : "");
  startsLabel_->setText(current_ ? current_->startsAsText() : "");
  endsLabel_->setText(current_ ? current_->endsAsText() : "");
}

void ScheduleItem::showTime(std::optional<int> minutes) {
  // 870 shows as 14:30. With no time the picker keeps what it shows.
  if (minutes) timePicker_->setTime(*minutes / 60, *minutes % 60);
}

void ScheduleItem::viewWillAppear(bool) {
  setTitle(cameraText(editing() ? "Edit" : "New"));
  // close() drops the copy, so a showing without a new setCurrent() starts from an empty block.
  if (!current_) current_ = std::make_shared<ScheduleBlockData>();
  // A time the camera sent unreadable, or none, is filled for editing.
  if (!current_->starts()) current_->setStarts(minutesNow());
  // A start at 23:30 is 1410; 1410 + 60 = 1470, and the remainder by 1440 is 30, so the end
  // becomes 00:30 instead of passing midnight.
  if (!current_->ends()) current_->setEnds((*current_->starts() + kDefaultLengthMinutes) % kMinutesPerDay);
  fillLabels();
  showTime(current_->starts());
  tableView_->reloadData();
}

void ScheduleItem::viewDidAppear(bool) {
  // The picker edits the start first.
  tableView_->selectRow({0, kStartsRow}, false);
  // The time shown has to belong to the selected row, or the next turn of the picker would
  // overwrite one time with a value based on the other.
  if (current_) showTime(current_->starts());
}

std::shared_ptr<platform::TableViewCell> ScheduleItem::cellForRow(platform::TableView&,
                                                                  const platform::IndexPath& row) {
  return row.row >= 0 && row.row < static_cast<int>(cells_.size()) ? cells_[row.row] : nullptr;
}

void ScheduleItem::didSelectRow(platform::TableView&, const platform::IndexPath& row) {
  if (!current_) return;
  if (row.row == kStartsRow) return showTime(current_->starts());
  if (row.row == kEndsRow) return showTime(current_->ends());
  // Only the "Days" row is left here. Its screen is kept and reused until the view is unloaded.
  if (!scheduleDays_) scheduleDays_ = ScheduleDays::create();
  // The pointer itself is handed over, so a toggled day lands in this copy, and fillLabels() shows
  // it when the editor appears again.
  scheduleDays_->setCurrent(current_);
  if (auto* nav = navigationController()) nav->pushViewController(scheduleDays_, true);
}

void ScheduleItem::timePickerChanged() {
  // close() drops the copy before the dismissal starts, so a picker change arriving after that is
  // ignored.
  if (!current_) return;
  const int minutes = timePicker_->hour() * 60 + timePicker_->minute();
  // Anything but the "Ends" row, including no selection, counts as the start.
  const auto selected = tableView_->selectedRow();
  if (selected && selected->row == kEndsRow)
    current_->setEnds(minutes);
  else
    current_->setStarts(minutes);
  fillLabels();
}

void ScheduleItem::save() {
  if (!current_ || !camera_) return close();
  // Checked before the camera's list is touched, so a refused save leaves it as it was.
  if (!current_->validateDays()) {
    if (const auto navigator = navigator_.lock())
      navigator->showAlert(cameraText("Invalid_value"), cameraText("Invalid_days"), cameraText("OK"));
    return;
  }
  auto& blocks = camera_->scheduleBlocks();
  // The index was taken when the editor opened, so it is checked again against the list's present
  // size before use.
  if (index_ && *index_ < blocks.size())
    blocks[*index_].updateWithScheduleBlockData(*current_);
  else
    camera_->addScheduleBlock(*current_);
  camera_->requestUpdate();
  close();
}

void ScheduleItem::cancel() { close(); }

void ScheduleItem::close() {
  // The editor object is reused by the list; clearing both keeps an old period or position out of
  // its next showing.
  current_.reset();
  index_.reset();
  dismissViewControllerAnimated(true);
}
