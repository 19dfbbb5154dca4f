/*
 * Tracks one finger over a column of rows and changes the selection when that finger lifts. The
 * start height is kept on touch-down; on lift, the distance moved decides between a tap and a
 * drag, and either becomes a number of rows to add to the selection. Nothing changes while the
 * finger is still moving.
 */
#include "platform/ui/PickerView.h"

#include <algorithm>
#include <cmath>

#include "platform/ui/Touch.h"

namespace platform {

PickerView::PickerView(const Rect& frame) : Control(frame) {}

void PickerView::setTitles(std::vector<std::string> titles) {
  titles_ = std::move(titles);
  const int rows = static_cast<int>(titles_.size());
  // The first titles after an empty column select row 0, because -1 is clamped up.
  selected_ = rows == 0 ? -1 : std::clamp(selected_, 0, rows - 1);
  markChanged(ViewChangeContent);
}

void PickerView::selectRow(int row) {
  if (row < 0 || row >= static_cast<int>(titles_.size()) || row == selected_) return;
  selected_ = row;
  markChanged(ViewChangeContent);
}

int PickerView::rowOf(const std::string& title) const {
  auto it = std::find(titles_.begin(), titles_.end(), title);
  return it == titles_.end() ? -1 : static_cast<int>(it - titles_.begin());
}

void PickerView::touchesBegan(const TouchSet& touches) {
  // A second finger is ignored until the first lifts or is cancelled.
  if (!finger_ && isEnabled() && !touches.empty()) {
    finger_ = touches.front();
    fingerStartY_ = finger_->locationInView(this).y;
  }
  Control::touchesBegan(touches);
}

void PickerView::touchesEnded(const TouchSet& touches) {
  auto finger = finger_;
  if (finger && std::find(touches.begin(), touches.end(), finger) != touches.end()) {
    finger_.reset();
    const double y = finger->locationInView(this).y;
    const double moved = y - fingerStartY_;
    // A drag down brings earlier rows to the bar; a tap brings the row under
    // the finger there.
    const double rows = std::abs(moved) < kTapSlop ? (y - bounds().center().y) / kRowHeight : -moved / kRowHeight;
    const int last = static_cast<int>(titles_.size()) - 1;
    // Rounds to the nearest row, then stops at the ends. Dragging up by 100 gives 100 / 44 = 2.27,
    // so two rows later; from row 1 of three that would be row 3 and is held at 2. A tap less than
    // 22 from the centre rounds to no change.
    const int row = last < 0 ? -1 : std::clamp(selected_ + static_cast<int>(std::lround(rows)), 0, last);
    Control::touchesEnded(touches);
    if (row != selected_ && isEnabled()) {
      // An action handler may release the picker, and delegate_ is still read afterwards. Locking
      // the weak pointer gives null where shared_from_this would throw for a picker without a
      // shared owner.
      auto keep = weak_from_this().lock();
      selected_ = row;
      markChanged(ViewChangeContent);
      sendActions(ControlEventValueChanged);
      if (auto d = delegate_.lock()) d->didSelectRow(*this, row);
    }
    return;
  }
  Control::touchesEnded(touches);
}

void PickerView::touchesCancelled(const TouchSet& touches) {
  // A cancelled finger is forgotten without selecting anything.
  if (finger_ && std::find(touches.begin(), touches.end(), finger_) != touches.end()) finger_.reset();
  Control::touchesCancelled(touches);
}

std::vector<std::pair<std::string, std::string>> PickerView::appearance() const {
  std::string rows;
  for (std::size_t i = 0; i < titles_.size(); ++i) rows += (i ? "\n" : "") + titles_[i];
  return {{"rows", rows}, {"selected", std::to_string(selected_)}};
}

std::vector<std::pair<std::string, std::string>> PickerView::properties() const {
  auto props = Control::properties();
  props.emplace_back("rows", std::to_string(titles_.size()));
  if (selected_ >= 0) props.emplace_back("selected", titles_[selected_]);
  return props;
}

}  // namespace platform
