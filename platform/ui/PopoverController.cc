/*
 * Places a content controller's view in a panel on a window and takes it down again. The panel is
 * a child of a window-sized catcher view, so adding or removing the catcher shows or hides both,
 * and a non-null catcher_ is what counts as visible. Taps outside reach the controller through the
 * catcher's weak reference; they ask the delegate first, while dismissal from code goes straight
 * to the shared teardown.
 */
#include "platform/ui/PopoverController.h"

#include <algorithm>

#include "platform/ui/Touch.h"
#include "platform/ui/View.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace platform {

namespace {

// Over the whole window behind the panel: a tap that lands here is outside.
class OutsideCatcher : public View {
 public:
  OutsideCatcher(const Rect& frame, std::weak_ptr<PopoverController> popover)
      : View(frame), popover_(std::move(popover)) {}
  std::string kind() const override { return "PopoverDimming"; }
  void touchesBegan(const TouchSet&) override {}
  void touchesMoved(const TouchSet&) override {}
  void touchesCancelled(const TouchSet&) override {}
  // Only the lift reports, so one tap asks the delegate once.
  void touchesEnded(const TouchSet&) override {
    if (auto popover = popover_.lock()) popover->tappedOutside();
  }

 private:
  std::weak_ptr<PopoverController> popover_;
};

constexpr double kArrowGap = 10;

}  // namespace

std::shared_ptr<PopoverController> PopoverController::create(std::shared_ptr<ViewController> content) {
  return std::shared_ptr<PopoverController>(new PopoverController(std::move(content)));
}

PopoverController::~PopoverController() {
  // The window also holds the catcher, which would otherwise stay over the screen after its
  // controller is gone.
  if (catcher_) catcher_->removeFromSuperview();
}

void PopoverController::setContentViewController(std::shared_ptr<ViewController> content) {
  if (content == content_) return;
  const bool visible = isPopoverVisible();
  if (visible && content_) {
    content_->beginAppearanceTransition(false, false);
    if (content_->isViewLoaded()) content_->view()->removeFromSuperview();
    content_->endAppearanceTransition();
  }
  content_ = std::move(content);
  if (visible && content_) {
    auto view = content_->view();
    view->setFrame(panel_->bounds());
    panel_->addSubview(view);
    content_->beginAppearanceTransition(true, false);
    content_->endAppearanceTransition();
  }
}

Size PopoverController::popoverContentSize() const {
  // A size set by code wins over the content's own, even when the content changes later.
  if (hasSize_ || !content_) return size_;
  return content_->contentSizeForViewInPopover();
}

void PopoverController::presentFromRect(const Rect& rect, const std::shared_ptr<View>& view) {
  auto window = view ? view->window() : nullptr;
  if (!window || !content_) return;
  const Rect anchor = view->convertRectTo(rect, nullptr);
  const Rect screen = window->bounds();
  const Size wanted = popoverContentSize();
  const double width = std::min(wanted.width, screen.size.width);
  // Tries below first. With a window 768 high, an anchor from 600 to 640 and a wanted height of
  // 300, the panel would start at 650 with 118 left; above there is 590, so it goes there at y
  // 290. If neither side fits, the roomier one is used and the height is cut.
  double y = anchor.maxY() + kArrowGap;
  double height = std::min(wanted.height, screen.maxY() - y);
  if (height < wanted.height && anchor.minY() - kArrowGap > screen.maxY() - y) {
    // More room above the anchor.
    height = std::min(wanted.height, anchor.minY() - kArrowGap);
    y = anchor.minY() - kArrowGap - height;
  }
  // Centred on the anchor, then pushed inside: in a window 1024 wide, a 320 panel around 1000
  // moves from 840 to 704. The earlier cap on width keeps the upper limit from going below 0.
  const double x = std::clamp(anchor.midX() - width / 2, 0.0, screen.size.width - width);
  const Rect frame(x, y, width, height);
  if (isPopoverVisible()) {
    panel_->setFrame(frame);
    return;
  }
  catcher_ = std::make_shared<OutsideCatcher>(screen, weak_from_this());
  panel_ = std::make_shared<View>(frame);
  panel_->setClipsToBounds(true);
  catcher_->addSubview(panel_);
  auto contentView = content_->view();
  contentView->setFrame(panel_->bounds());
  contentView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  panel_->addSubview(contentView);
  window->addSubview(catcher_);
  // Laid out before the appearance calls, so the content has its size when it hears them.
  content_->layoutViewIfNeeded();
  content_->beginAppearanceTransition(true, false);
  content_->endAppearanceTransition();
}

void PopoverController::dismissPopoverAnimated(bool /*animated*/) { takeDown(); }

void PopoverController::tappedOutside() {
  if (!isPopoverVisible()) return;
  // The delegate may release the popover in either callback, so it is held until the end.
  auto keep = shared_from_this();
  auto delegate = delegate_.lock();
  if (delegate && !delegate->popoverShouldDismiss(*this)) return;
  takeDown();
  if (delegate) delegate->popoverDidDismiss(*this);
}

void PopoverController::takeDown() {
  if (!isPopoverVisible()) return;
  // Emptying catcher_ first makes the popover count as hidden, so a dismissal from the content's
  // callbacks returns at once instead of running the teardown twice.
  auto catcher = std::move(catcher_);
  catcher_.reset();
  if (content_) content_->beginAppearanceTransition(false, false);
  catcher->removeFromSuperview();
  // The view is removed only if it still sits in this panel; content that moved it elsewhere in
  // the meantime keeps it there.
  if (content_ && content_->isViewLoaded() && content_->view()->superview() == panel_) {
    content_->view()->removeFromSuperview();
  }
  panel_.reset();
  if (content_) content_->endAppearanceTransition();
}

}  // namespace platform
