/*
 * Builds a time of day from two picker columns and stores no time of its own: the hour is the
 * selected row, the minute is the selected row times the interval. User changes in either column
 * are passed on as this control's own action. The columns are filled in the constructor but
 * attached later, from whichever comes first of the move to a superview and the layout.
 */
#include "platform/ui/PickerTimeView.h"

#include <cstdio>
#include <vector>

namespace platform {

namespace {

std::string twoDigits(int n) {
  char text[16];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

}  // namespace

PickerTimeView::PickerTimeView(const Rect& frame) : Control(frame) {
  std::vector<std::string> hours;
  for (int h = 0; h < 24; ++h) hours.push_back(std::to_string(h));
  hours_->setTitles(std::move(hours));
  fillMinutes();
  setTime(0, 0);
}

void PickerTimeView::listen() {
  // The columns need a shared owner to be added; this runs once the picker
  // has one (weak_from_this is empty inside the constructor).
  if (listening_) return;
  auto self = std::static_pointer_cast<PickerTimeView>(weak_from_this().lock());
  if (!self) return;
  // Set before the columns are added, so a nested call made while adding them returns early and
  // does not attach them twice.
  listening_ = true;
  addSubview(hours_);
  addSubview(minutes_);
  // The picker owns the columns and they own these actions; a strong capture would form a cycle
  // and keep the picker alive.
  std::weak_ptr<PickerTimeView> weak = self;
  for (const auto& column : {hours_, minutes_}) {
    column->addAction(ControlEventValueChanged, [weak] {
      if (auto picker = weak.lock()) picker->sendActions(ControlEventValueChanged);
    });
  }
  setNeedsLayout();
}

void PickerTimeView::didMoveToSuperview() { listen(); }

void PickerTimeView::layoutSubviews() {
  listen();
  const Rect b = bounds();
  hours_->setFrame(Rect(b.origin.x, b.origin.y, b.size.width / 2, b.size.height));
  minutes_->setFrame(Rect(b.origin.x + b.size.width / 2, b.origin.y, b.size.width / 2, b.size.height));
}

void PickerTimeView::fillMinutes() {
  std::vector<std::string> minutes;
  for (int m = 0; m < 60; m += interval_) minutes.push_back(twoDigits(m));
  minutes_->setTitles(std::move(minutes));
}

void PickerTimeView::setTime(int hour, int minute) {
  if (hour < 0 || hour > 23 || minute < 0 || minute > 59) return;
  hours_->selectRow(hour);
  // Integer division rounds down: at interval 15, minute 47 gives row 3, which reads back as 45.
  minutes_->selectRow(minute / interval_);
  markChanged(ViewChangeContent);
}

void PickerTimeView::setMinuteInterval(int interval) {
  if (interval < 1 || interval > 30 || 60 % interval != 0 || interval == interval_) return;
  // Must be read before interval_ changes, since minute() multiplies the row by it.
  const int m = minute();
  interval_ = interval;
  fillMinutes();
  minutes_->selectRow(m / interval_);
  markChanged(ViewChangeContent);
}

std::vector<std::pair<std::string, std::string>> PickerTimeView::properties() const {
  auto props = Control::properties();
  props.emplace_back("time", std::to_string(hour()) + ":" + twoDigits(minute()));
  if (interval_ != 1) props.emplace_back("interval", std::to_string(interval_));
  return props;
}

}  // namespace platform
