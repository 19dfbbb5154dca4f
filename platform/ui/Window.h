#pragma once

#include <memory>
#include <optional>

#include "platform/ui/View.h"

namespace platform {

// Which way up the interface is drawn. Landscape means the root view turned
// a quarter: LandscapeRight by +pi/2, LandscapeLeft by -pi/2.
enum class InterfaceOrientation { Portrait, PortraitUpsideDown, LandscapeLeft, LandscapeRight };

bool isLandscape(InterfaceOrientation orientation);
const char* toString(InterfaceOrientation orientation);
// The device's numbering of the orientations, as the application hears
// them: 1 portrait, 2 upside down, 3 landscape left, 4 landscape right.
int orientationNumber(InterfaceOrientation orientation);
// The orientation with that number; none outside 1-4.
std::optional<InterfaceOrientation> orientationFromNumber(int number);

// The top of a view tree: the screen. Its frame is the screen's in device
// points and never turns. It holds one root view (the root controller's
// view) at the back, filling the screen in the present orientation: in
// landscape the root's bounds are the screen's with width and height
// swapped and its transform turns it a quarter about the screen's centre.
// Views added straight to the window (addSubview) do not turn.
//
// Layout runs by itself: a view of the window that needs layout has the
// window post one layoutIfNeeded to the main loop (coalesced), as a phone
// lays out at the end of a loop pass. Touch input and the driver lay out
// before they look at the tree as well.
//
// The window also holds the keyboard focus: at most one view, which must
// be in this window, is its first responder.
class Window : public View {
 public:
  explicit Window(const Rect& screen);

  std::string kind() const override { return "Window"; }
  std::shared_ptr<Window> window() const override;

  // Swaps the root view: the old one leaves the window, the new one goes
  // behind every other subview, sized and turned for the orientation. Null
  // removes the root.
  void setRootView(const std::shared_ptr<View>& root);
  std::shared_ptr<View> rootView() const { return root_.lock(); }

  InterfaceOrientation orientation() const { return orientation_; }
  // Turns the root view (and its bounds) to the orientation; the root's
  // subviews autoresize and the root lays out again.
  void setOrientation(InterfaceOrientation orientation);
  // The root's bounds size in the present orientation.
  Size orientedSize() const;

  std::shared_ptr<View> firstResponder() const { return firstResponder_.lock(); }

 private:
  friend class View;

  void placeRoot(View& root);
  // Posts one layout pass to the main loop, unless one is already queued.
  void scheduleLayout();

  std::weak_ptr<View> root_;
  InterfaceOrientation orientation_ = InterfaceOrientation::Portrait;
  std::weak_ptr<View> firstResponder_;
  bool layoutPosted_ = false;
};

}  // namespace platform
