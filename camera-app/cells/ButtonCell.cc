/*
 * Builds a table row that looks like a button. The constructor styles a label and hands it to
 * setNameLabel, which also serves later replacements, and each layout pass stretches the current
 * label across the content view.
 */
#include "camera-app/cells/ButtonCell.h"

#include <utility>

#include "camera-app/state/CameraLook.h"
#include "platform/ui/Color.h"
#include "platform/ui/TextAlignment.h"

ButtonCell::ButtonCell(const platform::Rect& frame, std::string reuseIdentifier)
    : TableViewCell(platform::TableViewCellStyle::kDefault, std::move(reuseIdentifier)) {
  const CameraLook& look = CameraLook::shared();
  auto label = std::make_shared<platform::Label>(frame);
  label->setBackgroundColor(platform::Color::clear());
  label->setOpaque(false);
  label->setTextColor(look.blueColor());
  // Same colour as the normal state, so the text does not change while the row is selected.
  label->setHighlightedTextColor(look.blueColor());
  label->setFont(look.boldFontOfSize(kFontSize));
  label->setTextAlignment(platform::TextAlignment::Center);
  setNameLabel(label);
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
}

void ButtonCell::setNameLabel(const std::shared_ptr<platform::Label>& label) {
  // The old label has to leave the view before the pointer is overwritten, or it would stay
  // visible under the new one. Null is accepted and leaves the row without a label.
  if (nameLabel_) nameLabel_->removeFromSuperview();
  nameLabel_ = label;
  if (nameLabel_) contentView()->addSubview(nameLabel_);
  setNeedsLayout();
}

void ButtonCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  if (nameLabel_) nameLabel_->setFrame({0, kLabelTop, contentView()->bounds().size.width, kLabelHeight});
}
