// A row that acts as a button: one centred label in the application's blue
// and bold 20, across the content view kLabelTop from its top, kLabelHeight
// high. It shows the grey selection while touched.
#pragma once

#include <memory>
#include <string>

#include "platform/ui/Label.h"
#include "platform/ui/TableViewCell.h"

class ButtonCell : public platform::TableViewCell {
 public:
  static constexpr double kLabelTop = 10;
  static constexpr double kLabelHeight = 25;
  static constexpr double kFontSize = 20;

  // The frame is the label's until the first layout.
  ButtonCell(const platform::Rect& frame, std::string reuseIdentifier);

  std::string kind() const override { return "ButtonCell"; }

  const std::shared_ptr<platform::Label>& nameLabel() const { return nameLabel_; }
  void setNameLabel(const std::shared_ptr<platform::Label>& label);

  void layoutSubviews() override;

 private:
  std::shared_ptr<platform::Label> nameLabel_;
};
