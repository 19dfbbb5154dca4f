#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Control.h"

namespace platform {

class PickerView;
class Touch;

class PickerViewDelegate {
 public:
  virtual ~PickerViewDelegate() = default;
  // The user brought `row` under the selection bar (not sent for selectRow).
  virtual void didSelectRow(PickerView&, int /*row*/) {}
};

// A spinning column of titled rows; the row under the selection bar across
// the middle is the selected one. The user drags the column up or down
// (it settles on the nearest row, never past the ends) or taps a row
// above or below the bar to bring it there. A change by the user sends
// ValueChanged, then tells the delegate; one from code tells nobody.
//
// Invariants: with rows, 0 <= selectedRow() < rows; without, -1. New
// titles keep the selected row when it still exists, else the last row.
class PickerView : public Control {
 public:
  static constexpr double kRowHeight = 44;
  static constexpr double kHeight = 216;
  // A finger that moves less than this taps instead of dragging.
  static constexpr double kTapSlop = 10;

  explicit PickerView(const Rect& frame = Rect(0, 0, 320, kHeight));

  std::string kind() const override { return "Picker"; }

  void setDelegate(std::weak_ptr<PickerViewDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::vector<std::string>& titles() const { return titles_; }
  void setTitles(std::vector<std::string> titles);
  int selectedRow() const { return selected_; }
  // Ignored outside the rows.
  void selectRow(int row);
  // The row shown `title`, or -1.
  int rowOf(const std::string& title) const;

  void touchesBegan(const TouchSet& touches) override;
  void touchesEnded(const TouchSet& touches) override;
  void touchesCancelled(const TouchSet& touches) override;

  std::vector<std::pair<std::string, std::string>> properties() const override;
  // Its rows' titles, one a line, and the selected row's number.
  std::vector<std::pair<std::string, std::string>> appearance() const override;

 private:
  std::weak_ptr<PickerViewDelegate> delegate_;
  std::vector<std::string> titles_;
  int selected_ = -1;
  std::shared_ptr<Touch> finger_;
  double fingerStartY_ = 0;
};

}  // namespace platform
