#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/TableViewCell.h"

namespace uicommon {

// A table cell in the applications' fonts and colours that can show the
// blue chevron ("blue_chevron.png") as its accessory. In the camera
// flavour it also has an enabled state: a disabled cell takes no touches
// and its chevron is drawn at kDisabledAlpha. The picture is read once per
// cell; a missing picture leaves the accessory empty.
class LocalTableViewCell : public platform::TableViewCell {
 public:
  static constexpr double kDisabledAlpha = 0.3;
  static constexpr const char* kChevronName = "blue_chevron.png";

  LocalTableViewCell(platform::TableViewCellStyle style, std::string reuseIdentifier);

  std::string kind() const override { return "LocalTableViewCell"; }

  void setAccessoryBlueChevron();
  void clearAccessoryBlueChevron();

  bool isEnabled() const { return enabled_; }
  // Camera flavour: sets the chevron's alpha and the cell's interaction;
  // the storage flavour only keeps the value.
  virtual void setEnabled(bool enabled);

  void layoutSubviews() override;

 protected:
  double enabledAlpha() const { return enabled_ ? 1.0 : kDisabledAlpha; }

 private:
  std::optional<platform::Image> chevron_;
  std::shared_ptr<platform::ImageView> chevronView_;  // camera flavour: made once
  bool enabled_ = false;
};

}  // namespace uicommon
