/*
 * Turns a range of whole seconds into the rows of a one-column picker, and a picked row back into
 * seconds. Row r stands for startValue_ + r in both directions. The range setters only store
 * numbers, so refreshPicker() has to follow them to change a loaded view; before loading it does
 * nothing, and viewDidLoad() makes the first fill.
 */
#include "camera-app/screens/PickerViewController.h"

#include <algorithm>
#include <vector>

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "camera-app/state/CameraObject.h"
#include "platform/ui/Color.h"

namespace {

constexpr double kLabelTop = 20;
constexpr double kLabelHeight = 30;
constexpr double kPickerTop = 70;

}  // namespace

std::shared_ptr<PickerViewController> PickerViewController::create() {
  return std::shared_ptr<PickerViewController>(new PickerViewController());
}

int PickerViewController::rowCount() const {
  // A maximum below the minimum still leaves the minimum to choose.
  const long rows = static_cast<long>(std::max(endValue_, startValue_)) - startValue_ + 1;
  // Start 5 and end 30 give 26 rows; start 5 and end 3 count as 5 to 5 and give one.
  return static_cast<int>(std::max(1L, rows));
}

int PickerViewController::rowOfCurrentValue() const {
  const long row = static_cast<long>(currentValue_) - startValue_;
  // With 5 to 30, a current value of 40 gives 35 and is held to row 25; a value of 2 gives -3 and
  // is held to row 0.
  return static_cast<int>(std::min<long>(std::max(0L, row), rowCount() - 1));
}

void PickerViewController::loadView() {
  auto page = std::make_shared<platform::View>(platform::Rect(0, 0, 320, 416));
  page->setAutoresizingMask(platform::AutoresizingFlexibleWidth | platform::AutoresizingFlexibleHeight);
  mlabel_ = std::make_shared<platform::Label>(platform::Rect(20, kLabelTop, 280, kLabelHeight));
  mlabel_->setTextAlignment(platform::TextAlignment::Center);
  mlabel_->setBackgroundColor(platform::Color::clear());
  pickerView_ = std::make_shared<platform::PickerView>(platform::Rect(0, kPickerTop, 320, platform::PickerView::kHeight));
  page->addSubview(mlabel_);
  page->addSubview(pickerView_);
  setView(page);
}

void PickerViewController::viewDidLoad() {
  const CameraLook& look = CameraLook::shared();
  mlabel_->setFont(look.boldFont());
  mlabel_->setTextColor(look.lightColor());
  mlabel_->setText(cameraText("Video_clip_length"));
  pickerView_->setDelegate(std::static_pointer_cast<PickerViewController>(shared_from_this()));
  refreshPicker();
}

void PickerViewController::refreshPicker() {
  if (!pickerView_) return;  // the view loads it
  std::vector<std::string> titles;
  const int rows = rowCount();
  titles.reserve(rows);
  for (int r = 0; r < rows; r++) titles.push_back(CameraObject::formatDurationFromValue(startValue_ + r));
  pickerView_->setTitles(std::move(titles));
  pickerView_->selectRow(rowOfCurrentValue());
}

void PickerViewController::didSelectRow(platform::PickerView&, int row) {
  if (row < 0 || row >= rowCount()) return;
  currentValue_ = startValue_ + row;
  // The value is stored first, so a delegate that reads currentValue() during the call gets the
  // new one.
  if (const auto delegate = delegate_.lock()) delegate->pick(*this, currentValue_);
}
