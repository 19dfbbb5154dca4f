#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "platform/ui/ViewController.h"

namespace platform {

class NavigationBar;
class NavigationController;
class Toolbar;

// Told before and after a controller comes on top. The defaults do nothing.
class NavigationControllerDelegate {
 public:
  virtual ~NavigationControllerDelegate() = default;
  virtual void willShowViewController(NavigationController& /*nav*/, ViewController& /*controller*/,
                                      bool /*animated*/) {}
  virtual void didShowViewController(NavigationController& /*nav*/, ViewController& /*controller*/,
                                     bool /*animated*/) {}
};

// A stack of controllers, the top one on screen under a navigation bar
// (with a back button to the one beneath) and above an optional toolbar.
//
// Invariants (main thread only):
// - Each change of the stack is one transition in the platform's order:
//   the leaving controller hears will-disappear, the arriving one
//   will-appear, the delegate will-show; after 0.35 s on the loop's clock
//   (at once when not animated) did-disappear, did-appear, did-show. The
//   appearance calls come only while the navigation controller is itself on
//   screen; the delegate's always.
// - A change asked for during a transition waits until it ended and then
//   applies to the stack of that moment; the values the calls give back
//   (the controllers popped) already count the changes still waiting.
// - The root controller is never popped. A controller is in one stack at a
//   time; pushing one that is already somewhere does nothing.
class NavigationController : public ViewController {
 public:
  static constexpr double kBarHeight = 44;

  static std::shared_ptr<NavigationController> create(const std::shared_ptr<ViewController>& root);

  void pushViewController(const std::shared_ptr<ViewController>& controller, bool animated);
  std::shared_ptr<ViewController> popViewControllerAnimated(bool animated);
  std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* controller, bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewControllerAnimated(bool animated);
  void setViewControllers(std::vector<std::shared_ptr<ViewController>> controllers, bool animated);

  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const;
  // The top controller, or what it presents.
  std::shared_ptr<ViewController> visibleViewController() const;

  bool isNavigationBarHidden() const { return barHidden_; }
  void setNavigationBarHidden(bool hidden, bool animated);
  bool isToolbarHidden() const { return toolbarHidden_; }
  void setToolbarHidden(bool hidden, bool animated);
  // The bars (made with the view). The navigation bar shows the stack's
  // navigation items; its back button pops, animated. The toolbar shows
  // the top controller's toolbar items.
  std::shared_ptr<NavigationBar> navigationBar();
  std::shared_ptr<Toolbar> toolbar();

  void setDelegate(std::weak_ptr<NavigationControllerDelegate> delegate) { delegate_ = std::move(delegate); }
  // Whether a transition runs now.
  bool isInTransition();

  // Rotation: the top controller decides.
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation) override;
  std::vector<std::shared_ptr<ViewController>> childViewControllers() const override { return stack_; }
  void loadView() override;

 protected:
  NavigationController() = default;
  std::vector<std::shared_ptr<ViewController>> visibleChildren() const override;
  void childTitleChanged(ViewController& child) override;
  // Gives the bars the stack's items and the top controller's toolbar items.
  void updateBars();

 private:
  using StackChange = std::function<void(std::vector<std::shared_ptr<ViewController>>&)>;
  // Applies `change` to the planned stack now and to the shown stack when
  // its transition begins.
  void change(StackChange stackChange, bool animated);
  // The frame of the top controller's view between the bars.
  Rect contentFrame();
  void placeTop(const std::shared_ptr<ViewController>& top);
  void layoutBars();

  std::vector<std::shared_ptr<ViewController>> stack_;    // shown
  std::vector<std::shared_ptr<ViewController>> planned_;  // after the waiting changes
  bool barHidden_ = false;
  bool toolbarHidden_ = true;
  class BackButtonHandler;
  std::shared_ptr<NavigationBar> bar_;
  std::shared_ptr<Toolbar> toolbar_;
  std::shared_ptr<BackButtonHandler> barHandler_;
  std::weak_ptr<NavigationControllerDelegate> delegate_;
};

}  // namespace platform
