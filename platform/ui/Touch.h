#pragma once

#include <memory>

#include "platform/ui/Geometry.h"

namespace platform {

class View;
class Window;

enum class TouchPhase { Began, Moved, Stationary, Ended, Cancelled };

const char* toString(TouchPhase phase);

// One finger on the screen from touch-down to lift (or cancel). TouchInput
// makes it at touch-down, fixes its view there by hit testing and updates
// point, phase and time as the finger moves; every delivery of that finger
// hands out the same object. The view is held weakly: a finger whose view
// went away is still tracked, its deliveries go nowhere.
class Touch {
 public:
  Touch(int finger, Point windowPoint, double time, std::weak_ptr<Window> window, std::weak_ptr<View> view);

  int finger() const { return finger_; }
  TouchPhase phase() const { return phase_; }
  double timestamp() const { return time_; }
  // Successive touch-downs close in time and place count up (a double tap
  // has 2 on its second touch).
  int tapCount() const { return tapCount_; }
  // In the window's coordinates (the device's, the window never moves).
  Point windowPoint() const { return point_; }
  Point previousWindowPoint() const { return previous_; }
  std::shared_ptr<View> view() const { return view_.lock(); }
  std::shared_ptr<Window> window() const { return window_.lock(); }

  // The point in `view`'s coordinates (through every transform on the way);
  // null means the window's coordinates.
  Point locationInView(const View* view) const;
  Point previousLocationInView(const View* view) const;

 private:
  friend class TouchInput;

  int finger_;
  Point point_;
  Point previous_;
  TouchPhase phase_ = TouchPhase::Began;
  double time_;
  int tapCount_ = 1;
  std::weak_ptr<Window> window_;
  std::weak_ptr<View> view_;
};

}  // namespace platform
