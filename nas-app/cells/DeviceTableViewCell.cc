/*
 * Draws a device row from two sources: the record gives name, owner and sharing, and Common, asked
 * by the device's id, gives the state. The constructor places the icon, badge and info label;
 * setLanDevice then writes every picture, text, mark and visibility it governs on each call with a
 * record, so a reused cell shows nothing of the device before. layoutSubviews runs after
 * DisplayCell's own layout and moves the texts clear of the icon.
 */
#include "nas-app/cells/DeviceTableViewCell.h"

#include <cmath>
#include <utility>

#include "platform/Image.h"
#include "nas-app/state/AppAssets.h"
#include "nas-app/state/Common.h"

namespace {

platform::Size sizeOf(const std::optional<platform::Image>& image) {
  if (!image) return {0, 0};
  return {static_cast<double>(image->width()), static_cast<double>(image->height())};
}

}  // namespace

DeviceTableViewCell::DeviceTableViewCell(std::string reuseIdentifier, const Common& common)
    : DisplayCell(std::move(reuseIdentifier)),
      common_(common),
      iconView_(std::make_shared<platform::ImageView>()),
      connectingView_(std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::Gray)),
      sharedView_(std::make_shared<platform::ImageView>()),
      infoLabel_(std::make_shared<platform::Label>()) {
  // An icon must be set before the centring below, because setIcon gives the view its size. A
  // picture 30 points square lands at (50 - 30) / 2 = 10 on both axes, and later pictures keep
  // that corner.
  setIcon("router_off.png");
  const platform::Size icon = iconView_->frame().size;
  iconView_->setFrame({(kIconSquare - icon.width) / 2, (kIconSquare - icon.height) / 2, icon.width, icon.height});
  contentView()->addSubview(iconView_);

  auto badge = appImage("share_hand.png");
  sharedView_->setImage(badge);
  sharedView_->setHighlightedImage(badge);
  sharedView_->setHighlighted(true);
  // The badge hangs over the icon's lower left corner: for an icon at (10, 10) and 30 high it
  // starts at (7.9, 29.5) before integral() brings it to whole points.
  const platform::Rect at = iconView_->frame();
  const platform::Size badgeSize = sizeOf(badge);
  sharedView_->setFrame(
      platform::Rect(at.origin.x - 2.1, at.origin.y + at.size.height - 10.5, badgeSize.width, badgeSize.height)
          .integral());
  sharedView_->setHidden(true);
  contentView()->addSubview(sharedView_);

  // Not added to the content here: setLanDevice hands it to setView only while the device's state
  // is unknown.
  connectingView_->setFrame({0, 0, connectingView_->frame().size.width, kConnectingHeight});

  infoLabel_->setFont(common.fontOfSize(11));
  infoLabel_->setTextColor(common.textColor());
  infoLabel_->setBackgroundColor(platform::Color::clear());
  contentView()->addSubview(infoLabel_);
  setSelectionStyle(platform::TableViewCellSelectionStyle::kGray);
}

void DeviceTableViewCell::setIcon(const std::string& name) {
  iconName_ = name;
  auto image = appImage(name);
  iconView_->setImage(image);
  if (image) {
    const platform::Rect at = iconView_->frame();
    iconView_->setFrame({at.origin.x, at.origin.y, sizeOf(image).width, sizeOf(image).height});
  }
}

void DeviceTableViewCell::setLanDevice(const LanDeviceInfo* device) {
  if (!device) return;
  const Common& common = common_;
  // The local device shows kLocalName whatever its record says. A null name becomes an empty text,
  // since a std::string must not be built from a null pointer.
  std::string name = device->isLocal ? kLocalName : (device->name ? device->name : "");

  // Clears the spinner left by the device shown before; only the last branch below puts it back.
  connectingView_->stopAnimating();
  setView(nullptr);
  if (common.isDeviceActive(device->id)) {
    setIcon("router_on.png");
    setAccessoryType(platform::TableViewCellAccessory::kDisclosureIndicator);
    // An active device without an entry here keeps its plain name.
    auto disk = common.ldId2SingleDisk.find(device->id);
    if (disk != common.ldId2SingleDisk.end()) name += " / " + disk->second.label;
  } else if (common.isDeviceInactive(device->id)) {
    setIcon("router_off.png");
    setAccessoryType(platform::TableViewCellAccessory::kNone);
  } else {
    setAccessoryType(platform::TableViewCellAccessory::kNone);
    setIcon("router_connect.png");
    setView(connectingView_);
    connectingView_->startAnimating();
  }
  nameLabel()->setText(name);

  const std::string owner = device->owner ? device->owner : "";
  // The badge marks every shared device, the user's own too; the line below the name needs another
  // owner. With username "anna", a share owned by "anna" gets the badge and an empty line.
  sharedView_->setHidden(!device->isShared);
  // A share without an owner's name has nobody to name.
  const bool byOther = device->isShared && !owner.empty() && owner != common.username;
  infoLabel_->setText(byOther ? common.localized("Shared_by") + " " + owner : "");
  setNeedsLayout();
}

void DeviceTableViewCell::layoutSubviews() {
  DisplayCell::layoutSubviews();
  const platform::Rect content = contentView()->frame();
  const double x = content.origin.x;
  if (const auto& name = nameLabel()) {
    // The shift starts from the frame as DisplayCell's layout left it, so it relies on that call
    // setting a fresh one; otherwise the name would slide 50 points further at each layout. A name
    // at x 10 and 200 wide ends at x 60 and 150 wide.
    const platform::Rect at = name->frame();
    name->setFrame({at.origin.x + kIconSquare, 0, at.size.width - kIconSquare, kNameHeight});
  }
  infoLabel_->setFrame(
      platform::Rect(x + kIconSquare, kInfoTop, content.size.width - kIconSquare, kInfoHeight).integral());
}
