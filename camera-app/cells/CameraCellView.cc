/*
 * Lays out a camera's row with an optional second line. The base class places the name first, and
 * only when there is info text does this class shorten the name and put the info directly below
 * it.
 */
#include "camera-app/cells/CameraCellView.h"

#include <cstdio>

#include "platform/Log.h"
#include "platform/ui/Color.h"

CameraCellView::CameraCellView(unsigned cameraId)
    : LocalTableViewCell(platform::TableViewCellStyle::kDefault, kReuseIdentifier), cameraId_(cameraId) {
  infoLabel_ = std::make_shared<platform::Label>();
  infoLabel_->setAutoresizingMask(platform::AutoresizingFlexibleWidth);
  infoLabel_->setBackgroundColor(platform::Color::clear());
  contentView()->addSubview(infoLabel_);
  // Set once here rather than at each layout: a new accessory asks for
  // another layout.
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
  setAccessoryBlueChevron();
}

void CameraCellView::layoutSubviews() {
  LocalTableViewCell::layoutSubviews();
  // Info text set later takes effect at the next layout pass; this class does not request one for
  // it.
  if (infoLabel_->text().empty()) return;
  const auto name = textLabel();
  const platform::Rect frame = name->frame();
  char line[64];
  std::snprintf(line, sizeof line, "Normal height= %f", frame.size.height);
  platform::Log::write(line);
  name->setFrame({frame.origin.x, frame.origin.y, frame.size.width, kNameHeight});
  infoLabel_->setFrame({frame.origin.x, frame.origin.y + kNameHeight, frame.size.width, kInfoHeight});
}
