#pragma once

#include <memory>
#include <string>

#include "EditableTableViewCell.h"
#include "platform/ui/TextField.h"

namespace uicommon {

// A row holding one text field, kInset points in from the content view's
// left and kTop from its top, kHeight high, as wide as the content less
// twice the inset. The cell is the field's delegate: the cell's delegate
// may refuse the editing and hears when it ended; return stops the editing.
//
// Storage flavour on a tablet: the table's rows are too wide to read, so
// the cell takes kTabletLandscapeInset (landscape) or kTabletPortraitInset
// off each side of the frame it is given, unless that frame is not wider
// than twice the inset, which it then keeps.
class CellTextField : public EditableTableViewCell, public platform::TextFieldDelegate {
 public:
  static constexpr double kInset = 8;
  static constexpr double kTop = 12;
  static constexpr double kHeight = 24;
  static constexpr double kTabletLandscapeInset = 300;
  static constexpr double kTabletPortraitInset = 150;

  explicit CellTextField(std::string reuseIdentifier);

  std::string kind() const override { return "CellTextField"; }

  const std::shared_ptr<platform::TextField>& view() const { return field_; }
  // Keeps the field, becomes its delegate and shows it; the previous field
  // leaves the cell. The cell must be held by a shared_ptr.
  void setView(const std::shared_ptr<platform::TextField>& field);

  void setFrame(const platform::Rect& frame) override;
  void layoutSubviews() override;
  // The field gives up the focus, which ends the editing.
  void stopEditing() override;

  bool textFieldShouldBeginEditing(platform::TextField&) override;
  void textFieldDidEndEditing(platform::TextField&) override;
  bool textFieldShouldReturn(platform::TextField&) override;

 private:
  std::shared_ptr<platform::TextField> field_;
};

}  // namespace uicommon
