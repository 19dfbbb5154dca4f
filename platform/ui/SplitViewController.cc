/*
 * Places a master and a detail by the shape of the view's bounds, and moves the master between the
 * side and a popover as that shape changes. layoutChildren does the work in a fixed order: it
 * tells the delegate, empties the popover, starts the appearance change, and then moves the views.
 * masterHidden_ and placed_ carry the last outcome, so a layout with the same shape sends no new
 * notices.
 */
#include "platform/ui/SplitViewController.h"

#include "platform/ui/BarButtonItem.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/View.h"

namespace platform {

std::shared_ptr<SplitViewController> SplitViewController::create() {
  return std::shared_ptr<SplitViewController>(new SplitViewController());
}

void SplitViewController::setViewControllers(std::shared_ptr<ViewController> master,
                                             std::shared_ptr<ViewController> detail) {
  for (const auto& old : {master_, detail_}) {
    if (!old) continue;
    if (old->isViewLoaded() && old->view()->superview() == (isViewLoaded() ? view() : nullptr)) {
      old->view()->removeFromSuperview();
    }
    orphan(old);
  }
  master_ = std::move(master);
  detail_ = std::move(detail);
  adoptChild(master_);
  adoptChild(detail_);
  // Makes the next layout count as a first placement, so a new master in portrait is announced to
  // the delegate as hidden even though masterHidden_ was already true.
  placed_ = false;
  if (isViewLoaded()) layoutChildren();
}

std::vector<std::shared_ptr<ViewController>> SplitViewController::viewControllers() const {
  std::vector<std::shared_ptr<ViewController>> out;
  if (master_) out.push_back(master_);
  if (detail_) out.push_back(detail_);
  return out;
}

PopoverController& SplitViewController::popover() {
  // Created on first use; layoutChildren tests popover_ itself so that a layout in landscape does
  // not create one.
  if (!popover_) popover_ = PopoverController::create(nullptr);
  return *popover_;
}

const std::shared_ptr<BarButtonItem>& SplitViewController::barButtonItem() {
  const std::string title = master_ && !master_->title().empty() ? master_->title() : "Master";
  if (!item_) {
    // Weak, because item_ belongs to the split and a strong pointer in its action would keep the
    // split alive for good.
    std::weak_ptr<ViewController> weak = weak_from_this();
    item_ = BarButtonItem::withTitle(title, BarButtonItemStyle::Bordered, [weak] {
      auto self = std::static_pointer_cast<SplitViewController>(weak.lock());
      if (self) self->showMasterInPopover(Rect(0, 0, 100, 44), self->view());
    });
  } else {
    item_->setTitle(title);
  }
  return item_;
}

void SplitViewController::showMasterInPopover(const Rect& rect, const std::shared_ptr<View>& view) {
  if (!masterHidden_ || !master_) return;
  popover().setContentViewController(master_);
  popover().presentFromRect(rect, view);
}

bool SplitViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation /*orientation*/) {
  return true;
}

std::vector<std::shared_ptr<ViewController>> SplitViewController::visibleChildren() const {
  std::vector<std::shared_ptr<ViewController>> out;
  if (master_ && !masterHidden_) out.push_back(master_);
  if (detail_) out.push_back(detail_);
  return out;
}

void SplitViewController::layoutChildren() {
  auto splitView = view();
  const Rect b = splitView->bounds();
  // A square counts as landscape. Bounds of 1024 by 768 put the master at 0 to 320 and the detail
  // at 321 with a width of 703; 768 by 1024 gives the detail the full 768.
  const bool hide = b.size.height > b.size.width;
  const bool changed = !placed_ || hide != masterHidden_;
  if (changed && master_) {
    if (auto d = delegate_.lock()) {
      if (hide) {
        d->splitWillHideViewController(*this, *master_, barButtonItem(), popover());
      } else if (placed_) {
        // On a first placement in landscape the delegate is told nothing.
        d->splitWillShowViewController(*this, *master_, barButtonItem());
      }
    }
  }
  // The master leaves the popover before it takes its place at the side.
  if (!hide && popover_ && popover_->contentViewController() == master_) {
    popover_->dismissPopoverAnimated(false);
    popover_->setContentViewController(nullptr);
  }
  const bool onScreen = appearance() == Appearance::Appeared;
  if (master_ && changed && placed_ && onScreen) master_->beginAppearanceTransition(!hide, false);
  masterHidden_ = hide;
  placed_ = true;
  if (master_) {
    auto masterView = master_->view();
    if (hide) {
      if (masterView->superview() == splitView) masterView->removeFromSuperview();
    } else {
      masterView->setFrame(Rect(b.origin.x, b.origin.y, kMasterWidth, b.size.height));
      if (masterView->superview() != splitView) splitView->addSubview(masterView);
      master_->layoutViewIfNeeded();
    }
  }
  if (detail_) {
    auto detailView = detail_->view();
    const double x = hide ? 0 : kMasterWidth + kDivider;
    detailView->setFrame(Rect(b.origin.x + x, b.origin.y, b.size.width - x, b.size.height));
    if (detailView->superview() != splitView) splitView->addSubview(detailView);
    detail_->layoutViewIfNeeded();
  }
  if (master_ && changed && onScreen) master_->endAppearanceTransition();
}

}  // namespace platform
