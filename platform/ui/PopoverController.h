#pragma once

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform {

class PopoverController;
class View;
class ViewController;
class Window;

// Told when the user closed the popover by tapping outside it (not when
// code dismissed it). The defaults keep it closable and do nothing.
class PopoverControllerDelegate {
 public:
  virtual ~PopoverControllerDelegate() = default;
  virtual bool popoverShouldDismiss(PopoverController& /*popover*/) { return true; }
  virtual void popoverDidDismiss(PopoverController& /*popover*/) {}
};

// The tablet's floating panel: shows a content controller's view beside a
// rectangle of the screen, over everything else, until the user taps
// outside it or code dismisses it.
//
// Invariants (main thread only):
// - While visible, a view over the whole window catches every tap outside
//   the panel (the screen beneath takes none); such a tap dismisses the
//   popover when the delegate agrees, then tells popoverDidDismiss.
// - The content hears will-appear/did-appear when the popover is
//   presented and will-disappear/did-disappear when it goes, at once.
// - The panel's size is the content's popover size, kept inside the
//   window; presenting a visible popover again only moves it.
class PopoverController : public std::enable_shared_from_this<PopoverController> {
 public:
  static std::shared_ptr<PopoverController> create(std::shared_ptr<ViewController> content);
  ~PopoverController();

  std::shared_ptr<ViewController> contentViewController() const { return content_; }
  void setContentViewController(std::shared_ptr<ViewController> content);
  void setDelegate(std::weak_ptr<PopoverControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  Size popoverContentSize() const;
  void setPopoverContentSize(Size size) { size_ = size; hasSize_ = true; }

  // Shows the panel below `rect` (in `view`'s coordinates), or above it
  // when there is no room below.
  void presentFromRect(const Rect& rect, const std::shared_ptr<View>& view);
  void dismissPopoverAnimated(bool animated);
  bool isPopoverVisible() const { return catcher_ != nullptr; }
  // The panel holding the content's view while visible.
  std::shared_ptr<View> panel() const { return panel_; }

  // The catcher's report of a tap outside the panel.
  void tappedOutside();

 private:
  explicit PopoverController(std::shared_ptr<ViewController> content) : content_(std::move(content)) {}
  void takeDown();

  std::shared_ptr<ViewController> content_;
  std::weak_ptr<PopoverControllerDelegate> delegate_;
  Size size_;
  bool hasSize_ = false;
  std::shared_ptr<View> catcher_;
  std::shared_ptr<View> panel_;
};

}  // namespace platform
