/*
 * Hosts one text field in a table row and passes the field's editing events on to the cell's own
 * delegate. setView wires the field up, layoutSubviews places it inside the content view, and
 * setFrame narrows the whole row on a storage-flavour tablet. The inline-editing flag is set once
 * the delegate has not refused, and cleared when the field reports its end.
 */
#include "CellTextField.h"

#include <utility>

#include "UiStyle.h"

namespace uicommon {

CellTextField::CellTextField(std::string reuseIdentifier)
    : EditableTableViewCell(platform::TableViewCellStyle::kDefault, std::move(reuseIdentifier)) {
  setSelectionStyle(platform::TableViewCellSelectionStyle::kNone);
}

void CellTextField::setView(const std::shared_ptr<platform::TextField>& field) {
  // Setting the same field again skips the removal; a different one must leave first, or two
  // fields would share the row.
  if (field_ && field_ != field) field_->removeFromSuperview();
  field_ = field;
  if (!field_) return;
  field_->setDelegate(std::static_pointer_cast<CellTextField>(shared_from_this()));
  contentView()->addSubview(field_);
  setNeedsLayout();
  layoutIfNeeded();
}

void CellTextField::setFrame(const platform::Rect& frame) {
  platform::Rect placed = frame;
  if (UiStyle::flavour() == UiFlavour::kStorage && UiStyle::isTablet()) {
    // In portrait a 768-point row at x 0 becomes 468 points wide at x 150. In landscape a row of
    // exactly 600 points keeps its frame.
    const double inset = platform::isLandscape(UiStyle::statusBarOrientation()) ? kTabletLandscapeInset
                                                                               : kTabletPortraitInset;
    // Narrower than both insets: nothing would be left to show.
    if (placed.size.width > 2 * inset) {
      placed.origin.x += inset;
      placed.size.width -= 2 * inset;
    }
  }
  EditableTableViewCell::setFrame(placed);
}

void CellTextField::layoutSubviews() {
  EditableTableViewCell::layoutSubviews();
  if (!field_) return;
  const platform::Rect content = contentView()->frame();
  field_->setFrame({content.origin.x + kInset, content.origin.y + kTop, content.size.width - 2 * kInset, kHeight});
}

void CellTextField::stopEditing() {
  if (field_) field_->resignFirstResponder();
}

bool CellTextField::textFieldShouldBeginEditing(platform::TextField&) {
  // With no delegate, or one that has gone, editing is allowed.
  if (auto d = delegate(); d && !d->cellShouldBeginEditing(*this)) return false;
  setIsInlineEditing(true);
  return true;
}

void CellTextField::textFieldDidEndEditing(platform::TextField&) {
  // The delegate is told before the flag is cleared, so it still sees isInlineEditing() as true
  // during this call.
  if (auto d = delegate()) d->cellDidEndEditing(*this);
  setIsInlineEditing(false);
}

bool CellTextField::textFieldShouldReturn(platform::TextField&) {
  stopEditing();
  return true;
}

}  // namespace uicommon
