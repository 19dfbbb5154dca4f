#pragma once

#include <memory>
#include <string>

#include "LocalTableViewCell.h"
#include "platform/ui/Label.h"

namespace uicommon {

// A row with a bold name at the left and any view (a switch, a page
// control, a value) at the right, kept kMargin from the right edge and
// centred up and down on whole points. A page control is made
// kPageControlWidth wide; other views keep their size. The cell shows no
// selection highlight of its own; selected, the name is highlighted. Camera
// flavour: a disabled cell draws its view at kDisabledAlpha.
class DisplayCell : public LocalTableViewCell {
 public:
  static constexpr double kMargin = 8;
  static constexpr double kNameTop = 10;
  static constexpr double kNameHeight = 25;
  static constexpr double kPageControlWidth = 160;

  explicit DisplayCell(std::string reuseIdentifier);

  std::string kind() const override { return "DisplayCell"; }

  const std::shared_ptr<platform::Label>& nameLabel() const { return nameLabel_; }
  // Replaces the name label (null keeps none).
  void setNameLabel(const std::shared_ptr<platform::Label>& label);
  const std::shared_ptr<platform::View>& view() const { return view_; }
  // The previous view leaves the cell.
  void setView(const std::shared_ptr<platform::View>& view);

  void layoutSubviews() override;
  void setSelected(bool selected, bool animated) override;
  void setEnabled(bool enabled) override;

 private:
  std::shared_ptr<platform::Label> nameLabel_;
  std::shared_ptr<platform::View> view_;
};

}  // namespace uicommon
