#pragma once

#include "platform/ui/Control.h"

namespace platform {

// An on/off switch of a fixed size (79 x 27): a tap flips it and reports
// value-changed; setOn from code reports nothing.
class Switch : public Control {
 public:
  static constexpr double kWidth = 79;
  static constexpr double kHeight = 27;

  explicit Switch(Point origin = Point());

  std::string kind() const override { return "Switch"; }
  bool isOn() const { return on_; }
  void setOn(bool on, bool animated = false);

  Size sizeThatFits(Size) const override { return {kWidth, kHeight}; }
  std::vector<std::pair<std::string, std::string>> properties() const override;

 protected:
  void didTapInside() override;

 private:
  bool on_ = false;
};

}  // namespace platform
