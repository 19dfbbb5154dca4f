/*
 * Keeps one root view filling the window in each interface orientation and gathers layout requests
 * into one pass on the main loop. The window's own bounds stay as they are; a turn changes the
 * root's transform, centre and bounds instead. Orientations also convert to names and to the
 * numbers 1 to 4.
 */
#include "platform/ui/Window.h"

#include "platform/MainLoop.h"

namespace platform {

bool isLandscape(InterfaceOrientation o) {
  return o == InterfaceOrientation::LandscapeLeft || o == InterfaceOrientation::LandscapeRight;
}

const char* toString(InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::Portrait: return "portrait";
    case InterfaceOrientation::PortraitUpsideDown: return "portraitUpsideDown";
    case InterfaceOrientation::LandscapeLeft: return "landscapeLeft";
    case InterfaceOrientation::LandscapeRight: return "landscapeRight";
  }
  return "?";
}

int orientationNumber(InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::Portrait: return 1;
    case InterfaceOrientation::PortraitUpsideDown: return 2;
    case InterfaceOrientation::LandscapeLeft: return 3;
    case InterfaceOrientation::LandscapeRight: return 4;
  }
  return 1;
}

// Searches through orientationNumber, so the numbering is kept in one place. Numbers outside 1 to
// 4 give nullopt.
std::optional<InterfaceOrientation> orientationFromNumber(int number) {
  for (auto o : {InterfaceOrientation::Portrait, InterfaceOrientation::PortraitUpsideDown,
                 InterfaceOrientation::LandscapeLeft, InterfaceOrientation::LandscapeRight}) {
    if (orientationNumber(o) == number) return o;
  }
  return std::nullopt;
}

namespace {

// Quarter turns written out, so the root's corners land on whole points.
AffineTransform turnFor(InterfaceOrientation o) {
  switch (o) {
    case InterfaceOrientation::Portrait: return AffineTransform::identity();
    case InterfaceOrientation::PortraitUpsideDown: return {-1, 0, 0, -1, 0, 0};
    case InterfaceOrientation::LandscapeLeft: return {0, -1, 1, 0, 0, 0};
    case InterfaceOrientation::LandscapeRight: return {0, 1, -1, 0, 0, 0};
  }
  return AffineTransform::identity();
}

}  // namespace

Window::Window(const Rect& screen) : View(screen) {}

// A window is its own window. Null while no shared_ptr holds it.
std::shared_ptr<Window> Window::window() const {
  return std::static_pointer_cast<Window>(std::const_pointer_cast<View>(weak_from_this().lock()));
}

Size Window::orientedSize() const {
  const Size s = bounds().size;
  return isLandscape(orientation_) ? Size{s.height, s.width} : s;
}

// In a 320 by 480 window, a landscape root gets bounds of 480 by 320 around the window's centre,
// and the quarter turn makes it cover 320 by 480 again. The root's bounds origin is kept.
void Window::placeRoot(View& root) {
  root.setTransform(turnFor(orientation_));
  root.setCenter(bounds().center());
  root.setBounds(Rect(root.bounds().origin, orientedSize()));
}

void Window::setRootView(const std::shared_ptr<View>& root) {
  auto old = root_.lock();
  if (old == root) return;
  // The old root is removed only if it is still in this window; it may have been moved to another
  // parent since.
  if (old && old->superview().get() == this) old->removeFromSuperview();
  root_ = root;
  if (!root) return;
  placeRoot(*root);
  // Index 0 puts the root beneath the window's other subviews.
  insertSubviewAt(root, 0);
}

void Window::scheduleLayout() {
  if (layoutPosted_ || !MainLoop::isMainThread()) return;
  auto loop = MainLoop::current();
  std::weak_ptr<View> weakSelf = weak_from_this();
  if (!loop || weakSelf.expired()) return;
  // The flag takes post's result, so a post that returns false leaves later requests free to try
  // again. While it is true, further requests join the waiting pass.
  layoutPosted_ = loop->post([weakSelf] {
    auto self = std::static_pointer_cast<Window>(weakSelf.lock());
    if (!self) return;
    // Cleared before the layout, so a request made during it posts another pass instead of being
    // lost.
    self->layoutPosted_ = false;
    self->layoutIfNeeded();
  });
}

void Window::setOrientation(InterfaceOrientation orientation) {
  if (orientation == orientation_) return;
  orientation_ = orientation;
  if (auto root = root_.lock()) placeRoot(*root);
}

}  // namespace platform
