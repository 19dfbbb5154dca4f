#pragma once

#include <map>
#include <memory>
#include <vector>

#include "platform/ui/Responder.h"
#include "platform/ui/Touch.h"

namespace platform {

class TouchInput;
class View;
class Window;

// A finger as the screen reports it: which finger, where in device points
// (the window's coordinates), what it did and when (clock seconds).
struct RawTouch {
  int finger = 0;
  Point point;
  TouchPhase phase = TouchPhase::Began;
  double time = 0;
};

// A view that sees the touches of its subtree before its subviews do: a
// scroll view that delays content touches until it knows whether the finger
// scrolls, or takes a second finger for a pinch. A view becomes one by also
// deriving from TouchFilter; for each finger only the nearest filter among
// the hit view and its superviews takes part, until it hands the finger to
// a filter further up (handOver).
//
// Each call comes before the content's own delivery of that phase (the hit
// view's, see Touch::view). During a call the filter may use the input's
// releaseHeld and cancelContent on any of its fingers, and may keep a finger
// held across calls (a timer releases it later).
//
// A scroll view, for instance: at touch-down it answers Delay and starts a
// short timer that releases the finger if it has not moved; a move beyond
// a few points cancels the content's touch (when the content agrees to
// lose it) and scrolls; at lift a still-held finger is released first, so a
// quick tap arrives as began and ended. A second finger while one is down
// cancels the first finger's content touch and is consumed for a pinch.
// The filter keeps the TouchInput& only for the duration of a finger.
class TouchFilter {
 public:
  enum class Decision {
    Deliver,  // the content gets the touch as usual
    Delay,    // the content gets nothing until releaseHeld (or never)
    Consume,  // the content never gets this finger
  };
  virtual ~TouchFilter() = default;
  virtual Decision filterTouchBegan(TouchInput& input, const std::shared_ptr<Touch>& touch) = 0;
  virtual void filterTouchMoved(TouchInput& /*input*/, const std::shared_ptr<Touch>& /*touch*/) {}
  virtual void filterTouchEnded(TouchInput& /*input*/, const std::shared_ptr<Touch>& /*touch*/) {}
  virtual void filterTouchCancelled(TouchInput& /*input*/, const std::shared_ptr<Touch>& /*touch*/) {}
};

// Where raw fingers enter the view tree; one per window, used alike by the
// test driver and the renderer. At touch-down a finger's view is fixed by
// hitTest on the window (after a pending layout); later phases go to that
// view whatever moves under the finger. Every delivery hands the views the
// finger's one Touch object.
//
// Rules:
// - A view without multiple touch gets only the first of its fingers; the
//   others stay off it (its filter still sees them).
// - An exclusive-touch view is not touched while other fingers are down,
//   and while it is touched no other finger reaches any view.
// - What a view does not handle climbs its responder chain (Responder's
//   default handlers).
// - Fingers of one feed that go to the same view in the same phase arrive
//   in one call, in finger order.
// - Unknown fingers' moves and ends are ignored; a touch-down of a finger
//   that is already down cancels the old one first.
class TouchInput {
 public:
  explicit TouchInput(std::weak_ptr<Window> window);

  // One report of the screen, one finger or several at the same time.
  void feed(const RawTouch& touch);
  void feed(const std::vector<RawTouch>& touches);
  // Cancels every finger (the application left the screen).
  void cancelAll(double time);

  // Filter side. releaseHeld gives the content a held finger's touch-down
  // (and its end when the finger has already lifted); cancelContent takes a
  // finger from its content, with touchesCancelled when the content had it.
  // Both do nothing for a finger in another state.
  void releaseHeld(const Touch& touch);
  void cancelContent(const Touch& touch);
  // Whether the content still waits for this finger.
  bool isHeld(const Touch& touch) const;
  // From now on `filterView` (a TouchFilter) hears this finger's moves and
  // end in place of its filter: a scroll view passes a drag to the one it
  // lies in. Nothing for a view that is no filter or a finger that is gone.
  void handOver(const Touch& touch, const std::shared_ptr<View>& filterView);

  // Fingers down now, in finger order.
  std::vector<std::shared_ptr<Touch>> activeTouches() const;

 private:
  enum class Content { Live, Held, Cut, Off };
  struct Finger {
    std::shared_ptr<Touch> touch;
    std::weak_ptr<View> filterView;
    TouchFilter* filter = nullptr;  // valid while filterView is alive
    Content content = Content::Live;
  };
  struct Delivery {
    std::shared_ptr<View> view;
    TouchPhase phase;
    TouchSet touches;
  };

  // The record of touch's finger while that finger is still this touch;
  // null otherwise.
  const Finger* fingerOf(const Touch& touch) const;
  Finger* fingerOf(const Touch& touch);
  void begin(const RawTouch& raw, std::vector<Delivery>& out);
  void update(const RawTouch& raw, std::vector<Delivery>& out);
  bool contentTaken(const View* view, int except) const;
  static void add(std::vector<Delivery>& out, const std::shared_ptr<View>& view, TouchPhase phase,
                  const std::shared_ptr<Touch>& touch);
  static void deliver(const std::vector<Delivery>& deliveries);
  // Delivers one phase of one touch now, with the touch showing that phase.
  static void deliverNow(const std::shared_ptr<Touch>& touch, TouchPhase phase);

  std::weak_ptr<Window> window_;
  std::map<int, Finger> fingers_;
  // The last lift, for tap counts.
  Point lastTapPoint_;
  double lastTapTime_ = -1e9;
  int lastTapCount_ = 0;
};

}  // namespace platform
