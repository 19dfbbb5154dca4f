#pragma once

#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform {

class BarButtonItem;
class PopoverController;
class SplitViewController;

// Told when the master side leaves the screen (the interface turned to
// portrait; the master is then reached through the popover) and when it
// comes back (landscape). The defaults do nothing.
class SplitViewControllerDelegate {
 public:
  virtual ~SplitViewControllerDelegate() = default;
  // `item` shows the master in `popover` when tapped; the delegate puts it
  // in a bar of the detail side.
  virtual void splitWillHideViewController(SplitViewController& /*split*/, ViewController& /*master*/,
                                           const std::shared_ptr<BarButtonItem>& /*item*/,
                                           PopoverController& /*popover*/) {}
  // `item` no longer works; the delegate takes it off its bar.
  virtual void splitWillShowViewController(SplitViewController& /*split*/, ViewController& /*master*/,
                                           const std::shared_ptr<BarButtonItem>& /*item*/) {}
};

// The tablet's two-sided screen: the master (a list) at the left, 320
// points wide, and the detail filling the rest beyond a 1-point divider.
// In portrait the master leaves the screen and the detail takes the whole
// width; showMasterInPopover (the bar button item's action) then shows the
// master in the split's popover, below the top left corner.
//
// Invariants (main thread only): the delegate hears willHide each time the
// master leaves (also when the split first appears in portrait) and
// willShow each time it returns, before the views move; appearance calls
// reach the sides that are on screen. Every orientation is allowed.
class SplitViewController : public ViewController {
 public:
  static constexpr double kMasterWidth = 320;
  static constexpr double kDivider = 1;

  static std::shared_ptr<SplitViewController> create();

  void setViewControllers(std::shared_ptr<ViewController> master, std::shared_ptr<ViewController> detail);
  std::vector<std::shared_ptr<ViewController>> viewControllers() const;
  std::shared_ptr<ViewController> master() const { return master_; }
  std::shared_ptr<ViewController> detail() const { return detail_; }
  void setDelegate(std::weak_ptr<SplitViewControllerDelegate> delegate) { delegate_ = std::move(delegate); }

  bool isMasterHidden() const { return masterHidden_; }
  PopoverController& popover();
  // The bar button item handed to the delegate: titled with the master's
  // title ("Master" without one), it shows the master in the popover.
  const std::shared_ptr<BarButtonItem>& barButtonItem();
  // What the bar button at `rect` of `view` does in portrait: the master in
  // the popover. Nothing in landscape.
  void showMasterInPopover(const Rect& rect, const std::shared_ptr<View>& view);

  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) override;
  std::vector<std::shared_ptr<ViewController>> childViewControllers() const override { return viewControllers(); }

 protected:
  SplitViewController() = default;
  std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;
  void layoutChildren() override;

 private:
  std::shared_ptr<ViewController> master_;
  std::shared_ptr<ViewController> detail_;
  std::weak_ptr<SplitViewControllerDelegate> delegate_;
  std::shared_ptr<PopoverController> popover_;
  std::shared_ptr<BarButtonItem> item_;
  bool masterHidden_ = false;
  bool placed_ = false;  // the sides were placed once
};

}  // namespace platform
