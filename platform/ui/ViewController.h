#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Geometry.h"
#include "platform/ui/NavigationItem.h"
#include "platform/ui/Responder.h"
#include "platform/ui/Window.h"

namespace platform {

class BarButtonItem;
class ControllerTransitions;
class NavigationController;
class SplitViewController;
class View;

// The owner of one screen's view: loads it on first use and hears when it
// appears, lays out, turns and when memory runs short. Subclasses override
// the hooks; the bases do nothing unless said.
//
// Invariants (main thread only):
// - view() loads the view once (loadView, then viewDidLoad); a view dropped
//   after a memory warning loads again on the next view().
// - Appearance calls pair up: will-appear is followed by did-appear (or by
//   will-disappear when the transition turns back), never twice in a row;
//   a container forwards them to the children it shows, after its own.
// - A full-screen modal: the presenter's view leaves the screen once the
//   presentation finished and comes back when the dismissal begins; the
//   presenter hears will-disappear/did-disappear and later
//   will-appear/did-appear around the presented controller's calls.
// - The controller is its view's next responder; its own next responder is
//   the view's superview.
// - Controllers are held by shared_ptr; parents hold children, children hold
//   parents weakly. Calls on a controller nobody holds do nothing harmful.
class ViewController : public Responder, public std::enable_shared_from_this<ViewController> {
 public:
  enum class Appearance { Disappeared, Appearing, Appeared, Disappearing };

  ViewController();
  ~ViewController() override;
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The class's name (without namespaces), as dumps show it.
  virtual std::string kind() const;

  // The view, loaded on first use.
  std::shared_ptr<View> view();
  bool isViewLoaded() const { return view_ != nullptr; }
  // Sets (or with null, drops) the view without loading.
  void setView(std::shared_ptr<View> view);

  // Hooks. loadView makes a plain view the size of the screen in portrait
  // (the root's bounds decide the size once it is shown).
  virtual void loadView();
  virtual void viewDidLoad() {}
  virtual void viewDidUnload() {}
  virtual void viewWillAppear(bool /*animated*/) {}
  virtual void viewDidAppear(bool /*animated*/) {}
  virtual void viewWillDisappear(bool /*animated*/) {}
  virtual void viewDidDisappear(bool /*animated*/) {}
  virtual void viewWillLayoutSubviews() {}
  virtual void viewDidLayoutSubviews() {}
  // Portrait only by default.
  virtual bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation orientation);
  virtual void willRotateToInterfaceOrientation(InterfaceOrientation /*orientation*/, double /*duration*/) {}
  virtual void willAnimateRotationToInterfaceOrientation(InterfaceOrientation /*orientation*/,
                                                         double /*duration*/) {}
  virtual void didRotateFromInterfaceOrientation(InterfaceOrientation /*from*/) {}
  // The base drops a loaded view that is off screen (viewDidUnload follows).
  virtual void didReceiveMemoryWarning();

  Appearance appearance() const { return appearance_; }
  // The orientation of the window the view is in (portrait outside one).
  InterfaceOrientation interfaceOrientation() const;

  // Title and bars. setTitle also titles the navigation item.
  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  NavigationItem& navigationItem() { return *navigationItem_; }
  // The same item, as the navigation bar holds it.
  const std::shared_ptr<NavigationItem>& navigationItemHandle() const { return navigationItem_; }
  const std::vector<std::shared_ptr<BarButtonItem>>& toolbarItems() const { return toolbarItems_; }
  void setToolbarItems(std::vector<std::shared_ptr<BarButtonItem>> items);
  // The size the controller wants inside a popover.
  Size contentSizeForViewInPopover() const { return popoverSize_; }
  void setContentSizeForViewInPopover(Size size) { popoverSize_ = size; }

  // Family. The navigation and split controllers are the nearest ancestors
  // of that kind.
  std::shared_ptr<ViewController> parentViewController() const { return parent_.lock(); }
  NavigationController* navigationController() const;
  SplitViewController* splitViewController() const;
  // What a container lists as its children (all of them, shown or not).
  virtual std::vector<std::shared_ptr<ViewController>> childViewControllers() const { return {}; }

  // Full-screen modals. present does nothing while this controller (or the
  // one it presents from) already presents one; the completion runs after
  // did-appear (did-disappear for dismiss).
  void presentViewController(const std::shared_ptr<ViewController>& controller, bool animated,
                             std::function<void()> completion = nullptr);
  void dismissViewControllerAnimated(bool animated, std::function<void()> completion = nullptr);
  std::shared_ptr<ViewController> presentedViewController() const { return presented_; }
  std::shared_ptr<ViewController> presentingViewController() const { return presenting_.lock(); }

  // Appearance for containers: a container tells its children when it puts
  // their views on screen or takes them off.
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();

  // Rotation for containers and the window's root: forwards to the children
  // shown (and the presented controller), after this controller's own call.
  void forwardWillRotate(InterfaceOrientation orientation, double duration);
  void forwardWillAnimateRotation(InterfaceOrientation orientation, double duration);
  void forwardDidRotate(InterfaceOrientation from);
  // Memory warning to this controller, every child and the presented one.
  void forwardMemoryWarning();

  // Lays the view out, wrapped in viewWillLayoutSubviews/viewDidLayoutSubviews,
  // when it needs it.
  void layoutViewIfNeeded();

  // Responder: the view's superview.
  std::shared_ptr<Responder> nextResponder() const override;

 protected:
  // The children whose views are on screen now; a container overrides it.
  virtual std::vector<std::shared_ptr<ViewController>> visibleChildren() const { return {}; }
  // The view's bounds may have changed shape (it appears, the interface
  // turned): a container places its children's views again.
  virtual void layoutChildren() {}
  // A child's title or toolbar items changed; a container redraws its bars.
  virtual void childTitleChanged(ViewController& /*child*/) {}
  // Makes `child` this controller's child; orphan makes it no one's.
  void adoptChild(const std::shared_ptr<ViewController>& child);
  static void orphan(const std::shared_ptr<ViewController>& child);
  // The container's transition line, made on first use.
  ControllerTransitions& transitions();

 private:
  // The controller that presents full-screen modals for this one: its
  // root-most ancestor.
  std::shared_ptr<ViewController> presentationContext();

  std::shared_ptr<View> view_;
  std::weak_ptr<ViewController> parent_;
  Appearance appearance_ = Appearance::Disappeared;
  bool appearanceAnimated_ = false;
  std::string title_;
  std::shared_ptr<NavigationItem> navigationItem_ = std::make_shared<NavigationItem>();
  std::vector<std::shared_ptr<BarButtonItem>> toolbarItems_;
  Size popoverSize_{320, 1100};
  std::shared_ptr<ViewController> presented_;
  std::weak_ptr<ViewController> presenting_;
  std::shared_ptr<ControllerTransitions> transitions_;
};

}  // namespace platform
