/*
 * Names touch phases and converts a finger's stored window points into a view's coordinates.
 * Points are kept in window coordinates and converted on request, so the answer follows the view's
 * present position.
 */
#include "platform/ui/Touch.h"

#include <utility>

#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {

const char* toString(TouchPhase phase) {
  switch (phase) {
    case TouchPhase::Began: return "began";
    case TouchPhase::Moved: return "moved";
    case TouchPhase::Stationary: return "stationary";
    case TouchPhase::Ended: return "ended";
    case TouchPhase::Cancelled: return "cancelled";
  }
  return "?";
}

// Both points start at the touch-down, so a movement computed before the first update is zero.
Touch::Touch(int finger, Point windowPoint, double time, std::weak_ptr<Window> window, std::weak_ptr<View> view)
    : finger_(finger), point_(windowPoint), previous_(windowPoint), time_(time), window_(std::move(window)),
      view_(std::move(view)) {}

Point Touch::locationInView(const View* view) const {
  return view ? view->convertPointFrom(point_, nullptr) : point_;
}

Point Touch::previousLocationInView(const View* view) const {
  return view ? view->convertPointFrom(previous_, nullptr) : previous_;
}

}  // namespace platform
