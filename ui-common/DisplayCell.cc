/*
 * Shows a name label at the left of a row and an arbitrary view at the right. Both setters swap
 * the subview and ask for a layout, and layoutSubviews works out the positions from the content
 * view's current frame. In the camera flavour, a change of the enabled state also changes the
 * alpha of the right-hand view.
 */
#include "DisplayCell.h"

#include <cmath>
#include <utility>

#include "UiStyle.h"
#include "platform/ui/PageControl.h"

namespace uicommon {

DisplayCell::DisplayCell(std::string reuseIdentifier)
    : LocalTableViewCell(platform::TableViewCellStyle::kDefault, std::move(reuseIdentifier)) {
  setSelectionStyle(platform::TableViewCellSelectionStyle::kNone);
  auto label = std::make_shared<platform::Label>();
  label->setBackgroundColor(platform::Color::clear());
  label->setOpaque(false);
  label->setFont(UiStyle::fonts().boldFont());
  label->setTextColor(UiStyle::fonts().textColor());
  setNameLabel(label);
}

void DisplayCell::setNameLabel(const std::shared_ptr<platform::Label>& label) {
  if (nameLabel_) nameLabel_->removeFromSuperview();
  nameLabel_ = label;
  if (nameLabel_) contentView()->addSubview(nameLabel_);
  setNeedsLayout();
}

void DisplayCell::setView(const std::shared_ptr<platform::View>& view) {
  if (view_) view_->removeFromSuperview();
  view_ = view;
  if (view_) contentView()->addSubview(view_);
  setNeedsLayout();
  // The view is placed at once here, while setNameLabel leaves its label for the next layout pass.
  layoutIfNeeded();
}

void DisplayCell::layoutSubviews() {
  LocalTableViewCell::layoutSubviews();
  const platform::Rect content = contentView()->frame();
  if (nameLabel_) nameLabel_->setFrame({content.origin.x + kMargin, kNameTop, content.size.width, kNameHeight});
  if (!view_) return;
  // The size comes from the view's own frame, so the caller has to size the view; nothing here
  // gives it a height.
  platform::Size size = view_->frame().size;
  if (dynamic_cast<platform::PageControl*>(view_.get())) size.width = kPageControlWidth;
  // In content 300 by 44, a 79 by 27 view goes to x 213 (300 - 79 - 8) and y 9 (8.5 rounded away
  // from zero).
  view_->setFrame({content.size.width - size.width - kMargin, std::round((content.size.height - size.height) / 2),
                   size.width, size.height});
}

void DisplayCell::setSelected(bool selected, bool animated) {
  LocalTableViewCell::setSelected(selected, animated);
  if (nameLabel_) nameLabel_->setHighlighted(selected);
}

void DisplayCell::setEnabled(bool enabled) {
  // The comparison must come before the base call, which overwrites the enabled state; afterwards
  // the two values would be equal and the alpha would not change.
  if (UiStyle::isCamera() && enabled != isEnabled() && view_) view_->setAlpha(enabled ? 1.0 : kDisabledAlpha);
  LocalTableViewCell::setEnabled(enabled);
}

}  // namespace uicommon
