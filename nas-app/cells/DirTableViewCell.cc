/*
 * Fills a folder row: icon, disclosure mark and grey selection are fixed at construction, setEntry
 * changes only the name, and layoutSubviews places both views by the current content size.
 */
#include "nas-app/cells/DirTableViewCell.h"

#include <utility>

#include "nas-app/state/AppAssets.h"

DirTableViewCell::DirTableViewCell(std::string reuseIdentifier)
    : DisplayCell(std::move(reuseIdentifier)), iconView_(std::make_shared<platform::ImageView>()) {
  iconName_ = "folder.png";
  iconView_->setImage(appImage(iconName_));
  contentView()->addSubview(iconView_);
  setAccessoryType(platform::TableViewCellAccessory::kDisclosureIndicator);
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
}

void DirTableViewCell::setEntry(const DirEntry& entry) {
  nameLabel()->setText(entry.displayName());
  setNeedsLayout();
}

void DirTableViewCell::layoutSubviews() {
  DisplayCell::layoutSubviews();
  const platform::Rect content = contentView()->frame();
  if (const auto& name = nameLabel()) {
    name->setFrame({kIconSquare, 0, content.size.width - kIconSquare, content.size.height});
  }
  const auto& image = iconView_->image();
  // Without an image both sides are 0 and the frame is empty. An image 32 by 26 in a row 44 high
  // starts at (9, 9).
  const double w = image ? image->width() : 0, h = image ? image->height() : 0;
  iconView_->setFrame(platform::Rect((kIconSquare - w) / 2, (content.size.height - h) / 2, w, h).integral());
}
