#pragma once

#include <memory>
#include <string>

#include "nas-app/state/DirEntry.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/ImageView.h"

// A folder or disk row of the folder screen: the folder icon in the first
// kIconSquare points and the name (a disk's label when it has one) over the
// row's whole height.
class DirTableViewCell : public uicommon::DisplayCell {
 public:
  static constexpr double kIconSquare = 50;

  explicit DirTableViewCell(std::string reuseIdentifier);

  std::string kind() const override { return "DirTableViewCell"; }
  void setEntry(const DirEntry& entry);
  const std::shared_ptr<platform::ImageView>& iconView() const { return iconView_; }
  const std::string& iconName() const { return iconName_; }

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::ImageView> iconView_;
  std::string iconName_;
};
