/*
 * Shows one schedule block on two lines, with the days above and the start and end times below,
 * parted by a dash. The labels are created and attached during construction, setData fills in
 * three of them, and the dash is written once and stays.
 */
#include "camera-app/cells/ScheduleCellView.h"

#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "platform/ui/Color.h"

ScheduleCellView::ScheduleCellView()
    : LocalTableViewCell(platform::TableViewCellStyle::kDefault, kReuseIdentifier),
      startsLabel_(makeLabel()),
      endsLabel_(makeLabel()),
      daysLabel_(makeLabel()),
      separatorTextLabel_(makeLabel()) {
  separatorTextLabel_->setTextAlignment(platform::TextAlignment::Center);
  separatorTextLabel_->setText("-");
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  setAccessoryBlueChevron();
}

// Called from the member initializers, so it may use only the already constructed base class, here
// its content view, and no label members.
std::shared_ptr<platform::Label> ScheduleCellView::makeLabel() {
  const CameraLook& look = CameraLook::shared();
  auto label = std::make_shared<platform::Label>();
  // The labels are opaque white, so overlapping frames would hide each other's text.
  label->setBackgroundColor(platform::Color::white());
  label->setOpaque(true);
  label->setTextColor(look.textColor());
  label->setHighlightedTextColor(look.textColor());
  label->setFont(look.boldFontOfSize(kFontSize));
  contentView()->addSubview(label);
  return label;
}

void ScheduleCellView::setData(const ScheduleBlockData& block) {
  startsLabel_->setText(block.startsAsText());
  endsLabel_->setText(block.endsAsText());
  daysLabel_->setText(block.daysAsText(*cameraAppStrings()));
}

void ScheduleCellView::layoutSubviews() {
  LocalTableViewCell::layoutSubviews();
  const platform::Rect content = contentView()->bounds();
  const double x = content.origin.x;
  const double w = content.size.width;
  // The inset is taken off the width as well, so the label ends exactly at the content view's
  // right edge.
  daysLabel_->setFrame(platform::Rect(x + kInset, 0, w - kInset, kLineHeight));
  startsLabel_->setFrame(platform::Rect(x + kInset, kLineHeight, kTimeWidth, kLineHeight));
  separatorTextLabel_->setFrame(platform::Rect(x + kInset + kTimeWidth, kLineHeight, kSeparatorWidth, kLineHeight));
  endsLabel_->setFrame(
      platform::Rect(x + kInset + kTimeWidth + 2 * kSeparatorWidth, kLineHeight, kTimeWidth, kLineHeight));
}
