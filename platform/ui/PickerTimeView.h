#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/PickerView.h"

namespace platform {

// A time of day picked on two columns side by side: hours 0-23 ("0" ..
// "23") and minutes in steps of the minute interval ("00", "05", ...).
// A change by the user sends ValueChanged; setTime tells nobody.
//
// Invariants: 0 <= hour() < 24; minute() is a multiple of the interval
// below 60. The interval divides 60 (other values are ignored); setting it
// rounds the minute down to the new step.
class PickerTimeView : public Control {
 public:
  explicit PickerTimeView(const Rect& frame = Rect(0, 0, 320, PickerView::kHeight));

  std::string kind() const override { return "TimePicker"; }

  int hour() const { return hours_->selectedRow(); }
  int minute() const { return minutes_->selectedRow() * interval_; }
  // Out-of-range values are ignored; the minute rounds down to the interval.
  void setTime(int hour, int minute);
  int minuteInterval() const { return interval_; }
  void setMinuteInterval(int interval);

  // The columns, for the renderer and the driver.
  const std::shared_ptr<PickerView>& hourColumn() const { return hours_; }
  const std::shared_ptr<PickerView>& minuteColumn() const { return minutes_; }

  void layoutSubviews() override;
  std::vector<std::pair<std::string, std::string>> properties() const override;

 protected:
  void didMoveToSuperview() override;

 private:
  void fillMinutes();
  void listen();

  int interval_ = 1;
  std::shared_ptr<PickerView> hours_ = std::make_shared<PickerView>();
  std::shared_ptr<PickerView> minutes_ = std::make_shared<PickerView>();
  bool listening_ = false;
};

}  // namespace platform
