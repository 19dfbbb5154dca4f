/*
 * Runs a stack of view controllers through queued transitions, using two copies of the stack. A
 * call edits planned_ at once and takes its result from it, while stack_, the one shown, changes
 * when the transition begins. That step adopts newcomers and swaps in the new top's view; the
 * finishing step removes the old view, releases controllers that left and completes the appearance
 * calls. The bars are filled from stack_, and the back button comes back here through a delegate
 * that refuses the bar's own pop.
 */
#include "platform/ui/NavigationController.h"

#include <algorithm>
#include <utility>

#include "platform/ui/ControllerTransitions.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/View.h"

namespace platform {

namespace {

bool contains(const std::vector<std::shared_ptr<ViewController>>& stack, const ViewController* controller) {
  return std::any_of(stack.begin(), stack.end(), [controller](const auto& c) { return c.get() == controller; });
}

}  // namespace

// The bar's back button asks to pop its top item: the controller pops
// instead (animated), and the bar follows the stack when that begins.
class NavigationController::BackButtonHandler : public NavigationBarDelegate {
 public:
  // The controller owns this handler, so the link back is weak to avoid a cycle.
  explicit BackButtonHandler(std::weak_ptr<ViewController> nav) : nav_(std::move(nav)) {}
  // Always refuses, so the bar never shortens its items itself; updateBars hands it the new list
  // once the controller's own pop begins.
  bool navigationBarShouldPop(NavigationBar&, NavigationItem&) override {
    if (auto nav = std::static_pointer_cast<NavigationController>(nav_.lock())) nav->popViewControllerAnimated(true);
    return false;
  }

 private:
  std::weak_ptr<ViewController> nav_;
};

// The constructor is protected, which rules out make_shared. A root that already has a parent is
// ignored and the stack starts empty. Both copies are set directly, without a transition or
// delegate calls.
std::shared_ptr<NavigationController> NavigationController::create(const std::shared_ptr<ViewController>& root) {
  std::shared_ptr<NavigationController> nav(new NavigationController());
  if (root && !root->parentViewController()) {
    nav->stack_ = {root};
    nav->planned_ = nav->stack_;
    nav->adoptChild(root);
  }
  return nav;
}

std::shared_ptr<ViewController> NavigationController::topViewController() const {
  return stack_.empty() ? nullptr : stack_.back();
}

std::shared_ptr<ViewController> NavigationController::visibleViewController() const {
  auto top = topViewController();
  if (!top) return nullptr;
  auto presented = top->presentedViewController();
  return presented ? presented : top;
}

void NavigationController::pushViewController(const std::shared_ptr<ViewController>& controller, bool animated) {
  // A controller whose push is still waiting hasn't been adopted yet, so the parent test alone
  // would let it be pushed twice; planned_ catches that.
  if (!controller || controller->parentViewController() || contains(planned_, controller.get())) return;
  change([controller](auto& stack) { stack.push_back(controller); }, animated);
}

// With A, B, C on the stack, two calls in a row return C and then B, even if the first pop is
// still running.
std::shared_ptr<ViewController> NavigationController::popViewControllerAnimated(bool animated) {
  if (planned_.size() < 2) return nullptr;
  auto popped = planned_.back();
  // The size is tested again because this runs later on stack_ as well, where the check above
  // doesn't apply.
  change([](auto& stack) { if (stack.size() > 1) stack.pop_back(); }, animated);
  return popped;
}

// Returns the controllers above the given one, lowest first. An unknown controller, or the one
// already on top, gives an empty list and starts no transition.
std::vector<std::shared_ptr<ViewController>> NavigationController::popToViewController(
    const ViewController* controller, bool animated) {
  auto it = std::find_if(planned_.begin(), planned_.end(), [controller](const auto& c) { return c.get() == controller; });
  if (it == planned_.end()) return {};
  std::vector<std::shared_ptr<ViewController>> popped(it + 1, planned_.end());
  if (popped.empty()) return {};
  change(
      [controller](auto& stack) {
        // Searched anew, since the iterator found above belongs to planned_ and this also runs on
        // stack_. The raw pointer is only compared, never dereferenced.
        auto at = std::find_if(stack.begin(), stack.end(), [controller](const auto& c) { return c.get() == controller; });
        if (at != stack.end()) stack.erase(at + 1, stack.end());
      },
      animated);
  return popped;
}

std::vector<std::shared_ptr<ViewController>> NavigationController::popToRootViewControllerAnimated(bool animated) {
  if (planned_.empty()) return {};
  return popToViewController(planned_.front().get(), animated);
}

void NavigationController::setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers,
                                              bool animated) {
  controllers.erase(std::remove(controllers.begin(), controllers.end(), nullptr), controllers.end());
  change([controllers](auto& stack) { stack = controllers; }, animated);
}

// The change runs twice, on planned_ now and on stack_ when its turn comes, so it must be
// repeatable and own what it captures.
void NavigationController::change(StackChange stackChange, bool animated) {
  stackChange(planned_);
  // Filled by begin and read by finish. The copy in before also keeps popped controllers alive
  // until the transition is over.
  struct Step {
    std::vector<std::shared_ptr<ViewController>> before;
    std::shared_ptr<ViewController> leaving;
    std::shared_ptr<ViewController> arriving;
    bool onScreen = false;
  };
  auto step = std::make_shared<Step>();
  // A waiting transition doesn't keep the navigation controller alive; both steps do nothing once
  // it is gone.
  std::weak_ptr<ViewController> weak = weak_from_this();
  ControllerTransitions::Transition t;
  t.animated = animated;
  t.begin = [weak, stackChange, step, animated] {
    auto self = std::static_pointer_cast<NavigationController>(weak.lock());
    if (!self) return;
    step->before = self->stack_;
    auto oldTop = self->topViewController();
    stackChange(self->stack_);
    for (const auto& c : self->stack_) {
      if (!contains(step->before, c.get())) self->adoptChild(c);
    }
    auto newTop = self->topViewController();
    // If only lower controllers changed, no view is swapped and the delegate hears nothing; finish
    // still releases those that left.
    if (newTop == oldTop) return;
    step->leaving = oldTop;
    step->arriving = newTop;
    // Remembered so that finish ends exactly the appearance calls begun here, even if the
    // navigation controller leaves the screen in between.
    step->onScreen = self->appearance() == Appearance::Appeared || self->appearance() == Appearance::Appearing;
    if (newTop) self->placeTop(newTop);
    if (step->onScreen) {
      if (oldTop) oldTop->beginAppearanceTransition(false, animated);
      if (newTop) newTop->beginAppearanceTransition(true, animated);
    }
    if (newTop) {
      if (auto d = self->delegate_.lock()) d->willShowViewController(*self, *newTop, animated);
    }
    self->updateBars();
  };
  t.finish = [weak, step, animated] {
    auto self = std::static_pointer_cast<NavigationController>(weak.lock());
    if (!self) return;
    // The loaded test comes first because view() would create a view just to remove it.
    if (step->leaving && step->leaving->isViewLoaded() && step->leaving != self->topViewController()) {
      step->leaving->view()->removeFromSuperview();
    }
    // Controllers that left the stack belong to nobody once it is over.
    for (const auto& c : step->before) {
      if (!contains(self->stack_, c.get())) orphan(c);
    }
    if (step->onScreen) {
      if (step->leaving) step->leaving->endAppearanceTransition();
      if (step->arriving) step->arriving->endAppearanceTransition();
    }
    if (step->arriving) {
      if (auto d = self->delegate_.lock()) d->didShowViewController(*self, *step->arriving, animated);
    }
  };
  transitions().run(std::move(t));
}

bool NavigationController::isInTransition() { return transitions().inTransition(); }

// setView must come first, as layoutBars and placeTop call view() and need it to exist. The bars
// come before the top controller's view, which is inserted beneath the navigation bar.
void NavigationController::loadView() {
  auto view = std::make_shared<View>(Rect(0, 0, 320, 480));
  setView(view);
  auto bar = std::make_shared<NavigationBar>(Rect(0, 0, 320, kBarHeight));
  // The bar holds its delegate weakly, so the controller has to keep the handler alive.
  barHandler_ = std::make_shared<BackButtonHandler>(weak_from_this());
  bar->setDelegate(barHandler_);
  bar_ = bar;
  bar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleBottomMargin);
  toolbar_ = std::make_shared<Toolbar>(Rect(0, 480 - kBarHeight, 320, kBarHeight));
  toolbar_->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleTopMargin);
  view->addSubview(bar_);
  view->addSubview(toolbar_);
  layoutBars();
  if (auto top = topViewController()) placeTop(top);
  updateBars();
}

std::shared_ptr<NavigationBar> NavigationController::navigationBar() {
  // Asking for the view loads it if needed, and loading makes the bars.
  view();
  return bar_;
}

std::shared_ptr<Toolbar> NavigationController::toolbar() {
  view();
  return toolbar_;
}

// In a 320 by 480 view with only the navigation bar shown, the content starts at y 44 and is 436
// high; with the toolbar too it is 392 high.
Rect NavigationController::contentFrame() {
  const Rect b = view()->bounds();
  const double top = barHidden_ ? 0 : kBarHeight;
  const double bottom = toolbarHidden_ ? 0 : kBarHeight;
  return Rect(b.origin.x, b.origin.y + top, b.size.width, b.size.height - top - bottom);
}

void NavigationController::placeTop(const std::shared_ptr<ViewController>& top) {
  // Fetched first because loading this view creates bar_, which the insertion below needs.
  auto navView = view();
  auto topView = top->view();
  topView->setFrame(contentFrame());
  topView->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
  navView->insertSubviewBelow(topView, bar_.get());
  top->layoutViewIfNeeded();
}

// Before the view is loaded only the hidden flags count; loadView applies them later. The top view
// is reframed only if it is already inside this one, since placeTop frames it on insertion.
void NavigationController::layoutBars() {
  if (!bar_) return;
  const Rect b = view()->bounds();
  bar_->setHidden(barHidden_);
  bar_->setFrame(Rect(b.origin.x, b.origin.y, b.size.width, kBarHeight));
  toolbar_->setHidden(toolbarHidden_);
  toolbar_->setFrame(Rect(b.origin.x, b.maxY() - kBarHeight, b.size.width, kBarHeight));
  if (auto top = topViewController()) {
    if (top->isViewLoaded() && top->view()->superview() == view()) top->view()->setFrame(contentFrame());
  }
}

void NavigationController::setNavigationBarHidden(bool hidden, bool /*animated*/) {
  barHidden_ = hidden;
  layoutBars();
}

void NavigationController::setToolbarHidden(bool hidden, bool /*animated*/) {
  toolbarHidden_ = hidden;
  layoutBars();
}

bool NavigationController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
  auto top = topViewController();
  return top ? top->shouldAutorotateToInterfaceOrientation(orientation)
             : ViewController::shouldAutorotateToInterfaceOrientation(orientation);
}

std::vector<std::shared_ptr<ViewController>> NavigationController::visibleChildren() const {
  auto top = topViewController();
  if (!top) return {};
  return {top};
}

void NavigationController::childTitleChanged(ViewController& child) {
  if (&child == topViewController().get()) updateBars();
}

// Replaces the bar's whole list, which bypasses the handler's refusal. Without a loaded view there
// are no bars to fill, and loadView calls this again. An empty stack clears the toolbar.
void NavigationController::updateBars() {
  if (!bar_) return;
  std::vector<std::shared_ptr<NavigationItem>> items;
  for (const auto& c : stack_) items.push_back(c->navigationItemHandle());
  bar_->setItems(std::move(items));
  auto top = topViewController();
  toolbar_->setItems(top ? top->toolbarItems() : std::vector<std::shared_ptr<BarButtonItem>>{});
}

}  // namespace platform
