#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/AlertPresentation.h"

namespace platform {

class ActionSheet;
class View;

// Told of the user's choice and of the dismissal; every call on the main
// thread. The defaults do nothing.
class ActionSheetDelegate {
 public:
  virtual ~ActionSheetDelegate() = default;
  virtual void sheetClickedButtonAtIndex(ActionSheet& /*sheet*/, int /*index*/) {}
  virtual void sheetWillDismissWithButtonIndex(ActionSheet& /*sheet*/, int /*index*/) {}
  virtual void sheetDidDismissWithButtonIndex(ActionSheet& /*sheet*/, int /*index*/) {}
};

// A choice of actions: the destructive button first, the others, the cancel
// button last. Shown in a popover (the tablet's way) the cancel button is
// not drawn and a tap outside the sheet is the cancel choice (clicked with
// the cancel index, then the dismiss pair). The delegate is held weakly.
class ActionSheet : public AlertPresentation {
 public:
  enum class Style { kDefault, kBlackTranslucent, kBlackOpaque };

  static std::shared_ptr<ActionSheet> create(std::string title, std::weak_ptr<ActionSheetDelegate> delegate,
                                             const std::optional<std::string>& cancel,
                                             const std::optional<std::string>& destructive,
                                             const std::vector<std::string>& others);

  const char* kind() const override { return "ActionSheet"; }
  int destructiveButtonIndex() const { return buttons().destructiveIndex(); }
  Style style() const { return style_; }
  void setStyle(Style style) { style_ = style; }
  void setDelegate(std::weak_ptr<ActionSheetDelegate> delegate) { delegate_ = std::move(delegate); }

  // Shows the sheet in a popover, the cancel button not drawn.
  void showInPopover();
  // Shows it the device's way for `view`'s screen: in a popover on a
  // tablet-sized screen (shorter side 768 points or more), else rising from
  // the bottom.
  void showInView(const std::shared_ptr<View>& view);
  bool inPopover() const { return inPopover_; }
  // Whether the button at `index` is on screen.
  bool isButtonDrawn(int index) const override;
  // The user taps outside the sheet: the cancel choice in a popover,
  // nothing otherwise (the sheet covers the screen).
  void tapOutside();

 protected:
  ActionSheet(std::string title, std::weak_ptr<ActionSheetDelegate> delegate, AlertButtons buttons);
  void tellClicked(int index) override;
  void tellWillDismiss(int index) override;
  void tellDidDismiss(int index) override;

 private:
  Style style_ = Style::kDefault;
  bool inPopover_ = false;
  std::weak_ptr<ActionSheetDelegate> delegate_;
};

}  // namespace platform
