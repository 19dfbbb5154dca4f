/*
 * Ties each window to its root controller through a static list of bindings, and uses that list to
 * swap roots, turn the window and pass on memory warnings. A swap stores the new binding first and
 * only then runs the appearance calls on both controllers. For a rotation the topmost presented
 * controller decides, while the root receives the forwarded phases.
 */
#include "platform/ui/RootViewController.h"

#include <algorithm>
#include <vector>

#include "platform/Timer.h"
#include "platform/ui/View.h"

namespace platform {

namespace {

struct Binding {
  std::weak_ptr<Window> window;
  // Compared by address, never dereferenced. bindings() drops expired windows before each search,
  // so a new window at a reused address cannot match an old entry.
  const Window* key;
  std::shared_ptr<View> container;
  std::shared_ptr<ViewController> controller;
};

std::vector<Binding>& bindings() {
  static std::vector<Binding> all;
  // Windows that went away release their controllers.
  all.erase(std::remove_if(all.begin(), all.end(), [](const Binding& b) { return b.window.expired(); }),
            all.end());
  return all;
}

// The result points into the vector, so the next push_back or purge may invalidate it.
Binding* find(const Window& window) {
  for (Binding& b : bindings()) {
    if (b.key == &window) return &b;
  }
  return nullptr;
}

std::shared_ptr<ViewController> topOf(std::shared_ptr<ViewController> controller) {
  while (controller && controller->presentedViewController()) controller = controller->presentedViewController();
  return controller;
}

}  // namespace

void RootViewController::set(const std::shared_ptr<Window>& window,
                             const std::shared_ptr<ViewController>& controller) {
  if (!window) return;
  Binding* binding = find(*window);
  std::shared_ptr<ViewController> old = binding ? binding->controller : nullptr;
  if (old == controller) return;
  // Taken before the swap: what the old root presents on top is what hears the disappearance.
  auto leaving = topOf(old);
  std::shared_ptr<View> container;
  if (controller) {
    container = std::make_shared<View>(window->bounds());
    auto view = controller->view();
    container->addSubview(view);
    window->setRootView(container);
    view->setFrame(container->bounds());
    view->setAutoresizingMask(AutoresizingFlexibleWidth | AutoresizingFlexibleHeight);
    controller->layoutViewIfNeeded();
  } else {
    window->setRootView(nullptr);
  }
  if (binding) {
    // Stored ahead of the appearance calls, so a controller that calls of() or top() from them
    // already gets the new root.
    binding->container = container;
    binding->controller = controller;
  } else if (controller) {
    bindings().push_back(Binding{window, window.get(), container, controller});
  }
  if (leaving) leaving->beginAppearanceTransition(false, false);
  if (controller) controller->beginAppearanceTransition(true, false);
  if (leaving) leaving->endAppearanceTransition();
  if (controller) controller->endAppearanceTransition();
}

std::shared_ptr<ViewController> RootViewController::of(const Window& window) {
  Binding* binding = find(window);
  return binding ? binding->controller : nullptr;
}

std::shared_ptr<ViewController> RootViewController::top(const Window& window) { return topOf(of(window)); }

bool RootViewController::rotate(const std::shared_ptr<Window>& window, InterfaceOrientation orientation,
                                double duration) {
  if (!window) return false;
  auto root = of(*window);
  auto top = topOf(root);
  // Read before the window turns, because did-rotate reports the old orientation.
  const InterfaceOrientation from = window->orientation();
  if (from == orientation) return false;
  if (top && !top->shouldAutorotateToInterfaceOrientation(orientation)) return false;
  if (root) root->forwardWillRotate(orientation, duration);
  window->setOrientation(orientation);
  if (root) root->forwardWillAnimateRotation(orientation, duration);
  if (!root) return true;
  if (duration <= 0) {
    root->forwardDidRotate(from);
  } else {
    // Weak, so a pending timer does not keep a replaced root alive; once the root is gone,
    // did-rotate is dropped.
    std::weak_ptr<ViewController> weak = root;
    Timer::schedule(duration, false, weak, [weak, from] {
      if (auto r = weak.lock()) r->forwardDidRotate(from);
    });
  }
  return true;
}

void RootViewController::memoryWarning(const Window& window) {
  if (auto root = of(window)) root->forwardMemoryWarning();
}

}  // namespace platform
