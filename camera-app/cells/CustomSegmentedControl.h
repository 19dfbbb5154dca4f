// A row of picture buttons, one per value: "<value>.png", and
// "<value>_selected.png" on the selected one, kButtonWidth wide every
// kButtonPitch points, as high as the control. A finger landing on a
// button tells the delegate at once (touch-down); the delegate decides what
// becomes selected. A missing picture leaves its button blank but usable.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/View.h"

class CustomSegmentedControl;

// Held weakly.
class SegmentedControlDelegate {
 public:
  virtual ~SegmentedControlDelegate() = default;
  virtual void onTouchSegmentedControl(CustomSegmentedControl& control, int index) = 0;
};

class CustomSegmentedControl : public platform::View {
 public:
  static constexpr double kButtonWidth = 33;
  static constexpr double kButtonPitch = 38;

  // Pictures come from `imagesFolder` (empty: the shared widgets' folder).
  CustomSegmentedControl(const platform::Rect& frame, std::vector<std::string> values,
                         const std::string& imagesFolder = {});

  std::string kind() const override { return "CustomSegmentedControl"; }

  void setDelegate(std::weak_ptr<SegmentedControlDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::vector<std::string>& values() const { return values_; }
  const std::vector<std::shared_ptr<platform::Button>>& buttons() const { return buttons_; }
  // -1 (or any index outside the values) selects none.
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);

  void layoutSubviews() override;

 private:
  const std::vector<std::string> values_;
  std::vector<std::shared_ptr<platform::Button>> buttons_;
  std::weak_ptr<SegmentedControlDelegate> delegate_;
  int selected_ = -1;
};
