/*
 * Gives table cells the shared font and text colour and an optional chevron accessory, and in the
 * camera flavour ties the accessory's alpha and the cell's touches to the enabled state. Fonts and
 * colours are read once, at construction.
 */
#include "LocalTableViewCell.h"

#include <utility>

#include "UiStyle.h"
#include "platform/ui/Label.h"

namespace uicommon {

LocalTableViewCell::LocalTableViewCell(platform::TableViewCellStyle style, std::string reuseIdentifier)
    : TableViewCell(style, std::move(reuseIdentifier)) {
  textLabel()->setFont(UiStyle::fonts().boldFont());
  textLabel()->setTextColor(UiStyle::fonts().textColor());
  // enabled_ starts out false, so this call gets past the equality test in setEnabled. During
  // construction it runs this class's version, not a subclass's override.
  if (UiStyle::isCamera()) setEnabled(true);
}

void LocalTableViewCell::setAccessoryBlueChevron() {
  if (!chevron_) chevron_ = platform::Image::named(UiStyle::assetsFolder(), kChevronName);
  if (!chevron_) return;
  if (!UiStyle::isCamera()) {
    setAccessoryView(std::make_shared<platform::ImageView>(*chevron_));
    return;
  }
  // One view is kept so that setEnabled can change its alpha later; the storage flavour makes a
  // new one per call.
  if (!chevronView_) chevronView_ = std::make_shared<platform::ImageView>(*chevron_);
  chevronView_->setAlpha(enabledAlpha());
  setAccessoryView(chevronView_);
}

void LocalTableViewCell::clearAccessoryBlueChevron() { setAccessoryView(nullptr); }

void LocalTableViewCell::setEnabled(bool enabled) {
  if (enabled == enabled_) return;
  enabled_ = enabled;
  if (!UiStyle::isCamera()) return;
  if (chevronView_) chevronView_->setAlpha(enabledAlpha());
  setUserInteractionEnabled(enabled);
}

void LocalTableViewCell::layoutSubviews() {
  TableViewCell::layoutSubviews();
  if (UiStyle::isCamera() && accessoryView()) accessoryView()->setAlpha(enabledAlpha());
}

}  // namespace uicommon
