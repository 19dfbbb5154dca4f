/*
 * Gives a controller a view that is loaded on demand, and carries appearance, rotation, layout and
 * memory events through a tree of controllers. Presenting and dismissing both climb to the
 * root-most ancestor and hand its transition object a begin step, which links controllers and
 * inserts views, and a finish step, which removes the covered or dismissed view. Both steps drive
 * the same appearance state, so beginAppearanceTransition has to come before the matching
 * endAppearanceTransition. Events reach the controller itself first, then its children.
 */
#include "platform/ui/ViewController.h"

#include <cxxabi.h>

#include <cstdlib>
#include <typeinfo>
#include <utility>

#include "platform/ui/ControllerTransitions.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/View.h"

namespace platform {

ViewController::ViewController() = default;

ViewController::~ViewController() = default;

// Uses the run-time type, so a subclass gets its own name without overriding this. For
// platform::ViewController the last "::" is at 8, and the text from 10 on is "ViewController". If
// demangling fails, the raw type name is used instead.
std::string ViewController::kind() const {
  const char* mangled = typeid(*this).name();
  int status = 0;
  char* demangled = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : mangled;
  // __cxa_demangle allocates with malloc, so the buffer is released with free once name has copied
  // it; after a failure the pointer is null and free does nothing.
  std::free(demangled);
  const auto colons = name.rfind("::");
  return colons == std::string::npos ? name : name.substr(colons + 2);
}

std::shared_ptr<View> ViewController::view() {
  if (!view_) {
    // view_ is still null during loadView, so an override that calls view() before setView would
    // enter loadView again. An override that sets nothing gets the plain view below, so
    // viewDidLoad starts with a view in place.
    loadView();
    if (!view_) setView(std::make_shared<View>(Rect(0, 0, 320, 480)));
    viewDidLoad();
  }
  return view_;
}

void ViewController::setView(std::shared_ptr<View> view) {
  // A replaced view may live on elsewhere, so its link back to this controller is cleared first.
  // Setting the same view again skips this.
  if (view_ && view_ != view) view_->setOwnerResponder({});
  view_ = std::move(view);
  // weak_from_this is empty until a shared_ptr owns the controller, so a view set in a constructor
  // gets no owner here.
  if (view_) view_->setOwnerResponder(weak_from_this());
}

void ViewController::loadView() { setView(std::make_shared<View>(Rect(0, 0, 320, 480))); }

bool ViewController::shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) {
  return orientation == InterfaceOrientation::Portrait;
}

void ViewController::didReceiveMemoryWarning() {
  // Only a view nobody sees can go; it loads again when asked for.
  if (!view_ || view_->window() || appearance_ != Appearance::Disappeared) return;
  // The view is dropped before the hook runs, so isViewLoaded() is already false inside
  // viewDidUnload.
  setView(nullptr);
  viewDidUnload();
}

InterfaceOrientation ViewController::interfaceOrientation() const {
  if (view_) {
    if (auto window = view_->window()) return window->orientation();
  }
  return InterfaceOrientation::Portrait;
}

void ViewController::setTitle(const std::string& title) {
  title_ = title;
  navigationItem_->setTitle(title);
  // The parent is told last, so it reads the new title from both the controller and its navigation
  // item.
  if (auto parent = parent_.lock()) parent->childTitleChanged(*this);
}

void ViewController::setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items) {
  toolbarItems_ = std::move(items);
  if (auto parent = parent_.lock()) parent->childTitleChanged(*this);
}

// The climb starts at the parent, so a navigation controller gets an enclosing one or null, not
// itself. The raw pointer owns nothing: it is valid only while something else holds that ancestor.
NavigationController* ViewController::navigationController() const {
  for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
    if (auto* nav = dynamic_cast<NavigationController*>(p.get())) return nav;
  }
  return nullptr;
}

SplitViewController* ViewController::splitViewController() const {
  for (auto p = parent_.lock(); p; p = p->parent_.lock()) {
    if (auto* split = dynamic_cast<SplitViewController*>(p.get())) return split;
  }
  return nullptr;
}

// A presented controller has no parent, so the climb from inside a modal stops at that modal,
// which can then present another one. shared_from_this needs a shared_ptr owner.
std::shared_ptr<ViewController> ViewController::presentationContext() {
  auto context = shared_from_this();
  while (auto p = context->parent_.lock()) context = p;
  return context;
}

void ViewController::presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                                           std::function<void()> completion) {
  if (!controller) return;
  auto presenter = presentationContext();
  // The steps hold the presenter weakly, so a waiting transition does not keep it alive; they hold
  // the controller to be presented strongly.
  std::weak_ptr<ViewController> weakPresenter = presenter;
  ControllerTransitions::Transition t;
  t.animated = animated;
  // Decided when the transition begins: a dismissal still running finishes
  // first.
  auto accepted = std::make_shared<bool>(false);
  t.begin = [weakPresenter, controller, animated, accepted] {
    auto presenter = weakPresenter.lock();
    // Refuses if the presenter is gone or already presents, or if the controller is already
    // presented or sits in a container. accepted then stays false, so finish does nothing and the
    // completion is not called.
    if (!presenter || presenter->presented_ || controller->presenting_.lock() || controller->parent_.lock()) return;
    *accepted = true;
    presenter->presented_ = controller;
    controller->presenting_ = presenter;
    auto presenterView = presenter->view_;
    auto container = presenterView ? presenterView->superview() : nullptr;
    // The view is loaded only after both links are set, so viewDidLoad can already see
    // presentingViewController(). Without a container the view is not inserted, but the appearance
    // calls still run.
    auto view = controller->view();
    if (container) {
      view->setFrame(container->bounds());
      view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
      container->addSubview(view);
      controller->layoutViewIfNeeded();
    }
    presenter->beginAppearanceTransition(false, animated);
    controller->beginAppearanceTransition(true, animated);
  };
  t.finish = [weakPresenter, controller, accepted, completion] {
    auto presenter = weakPresenter.lock();
    if (!presenter || !*accepted) return;
    // The presenter's view stays beneath until the transition is over. It is removed only if the
    // new view really is in a superview; otherwise nothing would be left on screen.
    if (presenter->view_ && controller->view_ && controller->view_->superview()) {
      presenter->view_->removeFromSuperview();
    }
    presenter->endAppearanceTransition();
    controller->endAppearanceTransition();
    if (completion) completion();
  };
  presenter->transitions().run(std::move(t));
}

void ViewController::dismissViewControllerAnimated(bool animated, std::function<void()> completion) {
  // Asked of the presented controller (or a child of it), its presenter
  // does it.
  auto context = presentationContext();
  // If A presents B and B presents C, a dismissal asked of A removes B and C, one asked of B
  // removes C, and one asked of C makes B the presenter and removes C.
  auto presenter = context->presented_ ? context : context->presenting_.lock();
  if (!presenter) return;
  std::weak_ptr<ViewController> weakPresenter = presenter;
  // Carries the dismissed controller from begin to finish. It stays null when begin found nothing
  // to dismiss, and finish then returns without calling the completion.
  auto dismissed = std::make_shared<std::shared_ptr<ViewController>>();
  ControllerTransitions::Transition t;
  t.animated = animated;
  t.begin = [weakPresenter, animated, dismissed] {
    auto presenter = weakPresenter.lock();
    if (!presenter || !presenter->presented_) return;
    auto presented = presenter->presented_;
    // Whatever the presented controller presents goes with it.
    if (presented->presented_) presented->dismissViewControllerAnimated(false);
    *dismissed = presented;
    auto presentedView = presented->view_;
    auto container = presentedView ? presentedView->superview() : nullptr;
    // The end of the presentation took the presenter's view out, so it goes back under the
    // presented view, sized to the container's present bounds, which may have changed meanwhile.
    if (container && presenter->view_ && !presenter->view_->superview()) {
      presenter->view_->setFrame(container->bounds());
      container->insertSubviewBelow(presenter->view_, presentedView.get());
      presenter->layoutViewIfNeeded();
    }
    presented->beginAppearanceTransition(false, animated);
    presenter->beginAppearanceTransition(true, animated);
  };
  t.finish = [weakPresenter, dismissed, completion] {
    auto presenter = weakPresenter.lock();
    auto presented = *dismissed;
    if (!presenter || !presented) return;
    if (presented->view_) presented->view_->removeFromSuperview();
    // Both links are cleared before the did-calls, so the hooks and the completion see no modal
    // and may present again. The local presented keeps the controller alive after this reset.
    presenter->presented_.reset();
    presented->presenting_.reset();
    presented->endAppearanceTransition();
    presenter->endAppearanceTransition();
    if (completion) completion();
  };
  presenter->transitions().run(std::move(t));
}

// Repeating the current direction is ignored, for the children too, while the opposite direction
// is accepted in mid-transition. Begin(true), begin(false), end gives will-appear, will-disappear,
// did-disappear, with no did-appear.
void ViewController::beginAppearanceTransition(bool appearing, bool animated) {
  if (appearing) {
    if (appearance_ == Appearance::Appearing || appearance_ == Appearance::Appeared) return;
    appearance_ = Appearance::Appearing;
    appearanceAnimated_ = animated;
    if (view_) layoutChildren();
    viewWillAppear(animated);
  } else {
    if (appearance_ == Appearance::Disappearing || appearance_ == Appearance::Disappeared) return;
    appearance_ = Appearance::Disappearing;
    appearanceAnimated_ = animated;
    viewWillDisappear(animated);
  }
  // The children are asked for after this controller's own hook, so a change the hook makes to
  // them counts. The returned vector holds them through the loop.
  for (const auto& child : visibleChildren()) child->beginAppearanceTransition(appearing, animated);
}

// Takes the animated flag remembered by the latest begin. With no transition open it returns
// before reaching the children, so an extra call has no effect.
void ViewController::endAppearanceTransition() {
  const bool animated = appearanceAnimated_;
  if (appearance_ == Appearance::Appearing) {
    appearance_ = Appearance::Appeared;
    viewDidAppear(animated);
  } else if (appearance_ == Appearance::Disappearing) {
    appearance_ = Appearance::Disappeared;
    viewDidDisappear(animated);
  } else {
    return;
  }
  for (const auto& child : visibleChildren()) child->endAppearanceTransition();
}

void ViewController::forwardWillRotate(InterfaceOrientation orientation, double duration) {
  willRotateToInterfaceOrientation(orientation, duration);
  for (const auto& child : visibleChildren()) child->forwardWillRotate(orientation, duration);
  if (presented_) presented_->forwardWillRotate(orientation, duration);
}

void ViewController::forwardWillAnimateRotation(InterfaceOrientation orientation, double duration) {
  // The window laid the turned tree out already; the controller still hears
  // of the layout its new bounds made.
  if (view_) {
    // layoutViewIfNeeded would skip both hooks for a view that is already laid out, so the
    // sequence is spelled out here without asking needsLayout().
    layoutChildren();
    viewWillLayoutSubviews();
    view_->layoutIfNeeded();
    viewDidLayoutSubviews();
  }
  willAnimateRotationToInterfaceOrientation(orientation, duration);
  for (const auto& child : visibleChildren()) child->forwardWillAnimateRotation(orientation, duration);
  if (presented_) presented_->forwardWillAnimateRotation(orientation, duration);
}

void ViewController::forwardDidRotate(InterfaceOrientation from) {
  didRotateFromInterfaceOrientation(from);
  for (const auto& child : visibleChildren()) child->forwardDidRotate(from);
  if (presented_) presented_->forwardDidRotate(from);
}

void ViewController::forwardMemoryWarning() {
  // A hook may release the last outside reference to this controller; keep holds it until the
  // children and the presented controller have been told.
  auto keep = shared_from_this();
  didReceiveMemoryWarning();
  // Goes through all children, not just the visible ones, because hidden children are the ones
  // whose views can be dropped.
  for (const auto& child : childViewControllers()) child->forwardMemoryWarning();
  if (presented_) presented_->forwardMemoryWarning();
}

void ViewController::layoutViewIfNeeded() {
  if (!view_ || !view_->needsLayout()) return;
  viewWillLayoutSubviews();
  view_->layoutIfNeeded();
  viewDidLayoutSubviews();
}

// The view already leads to its controller, so the chain continues at the superview; returning the
// view itself would make a loop. Null while the view is unloaded or has no superview.
std::shared_ptr<Responder> ViewController::nextResponder() const {
  return view_ ? view_->superview() : nullptr;
}

// Sets only the weak link upwards; the container must hold the child itself.
void ViewController::adoptChild(const std::shared_ptr<ViewController>& child) {
  if (child) child->parent_ = weak_from_this();
}

void ViewController::orphan(const std::shared_ptr<ViewController>& child) {
  if (child) child->parent_.reset();
}

// Presenting and dismissing on one presenter use this same object, which is what lets one wait for
// the other.
ControllerTransitions& ViewController::transitions() {
  if (!transitions_) transitions_ = ControllerTransitions::create();
  return *transitions_;
}

}  // namespace platform
