/*
 * Wraps a single arbitrary view in a table row. setView swaps the view and requests a layout,
 * which then fits it into the content area; with no view the row stays empty.
 */
#include "camera-app/cells/CellTextView.h"

#include <utility>

CellTextView::CellTextView(std::string reuseIdentifier)
    : TableViewCell(platform::TableViewCellStyle::kDefault, std::move(reuseIdentifier)) {}

void CellTextView::setView(const std::shared_ptr<platform::View>& view) {
  if (view_) view_->removeFromSuperview();
  view_ = view;
  if (view_) contentView()->addSubview(view_);
  setNeedsLayout();
}

void CellTextView::layoutSubviews() {
  TableViewCell::layoutSubviews();
  if (!view_) return;
  // A content area of 300 by 44 gives the view an origin of 8, 8 and a size of 284 by 28.
  const platform::Rect content = contentView()->bounds();
  view_->setFrame({content.origin.x + kInset, content.origin.y + kInset, content.size.width - 2 * kInset,
                   content.size.height - 2 * kInset});
}
