/*
 * Builds one picture button per value and reports touches by index. A touch does not change the
 * selection here: the delegate is told and calls setSelectedIndex if it agrees, which updates all
 * the buttons together.
 */
#include "camera-app/cells/CustomSegmentedControl.h"

#include <utility>

#include "platform/Image.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Control.h"

CustomSegmentedControl::CustomSegmentedControl(const platform::Rect& frame, std::vector<std::string> values,
                                               const std::string& imagesFolder)
    : View(frame), values_(std::move(values)) {
  const std::string folder = imagesFolder.empty() ? uicommon::UiStyle::assetsFolder() : imagesFolder;
  for (std::size_t i = 0; i < values_.size(); ++i) {
    auto button = std::make_shared<platform::Button>(platform::ButtonType::Custom);
    button->setImage(platform::Image::named(folder, values_[i] + ".png"));
    button->setImage(platform::Image::named(folder, values_[i] + "_selected.png"), platform::ControlStateSelected);
    const int index = static_cast<int>(i);
    // The action holds a plain pointer to the control, so a button must not be triggered after the
    // control is gone. With no living delegate the touch is ignored.
    button->addAction(platform::ControlEventTouchDown, [this, index] {
      if (const auto delegate = delegate_.lock()) delegate->onTouchSegmentedControl(*this, index);
    });
    addSubview(button);
    buttons_.push_back(button);
  }
  setNeedsLayout();
}

void CustomSegmentedControl::setSelectedIndex(int index) {
  // With three buttons, 0 to 2 are kept, while 3 or -5 becomes -1, which matches no button and
  // clears them all.
  selected_ = index >= 0 && index < static_cast<int>(buttons_.size()) ? index : -1;
  for (std::size_t i = 0; i < buttons_.size(); ++i) buttons_[i]->setSelected(static_cast<int>(i) == selected_);
}

void CustomSegmentedControl::layoutSubviews() {
  // Button 2 starts at x 76; neighbours are 5 points apart.
  for (std::size_t i = 0; i < buttons_.size(); ++i)
    buttons_[i]->setFrame({static_cast<double>(i) * kButtonPitch, 0, kButtonWidth, bounds().size.height});
}
