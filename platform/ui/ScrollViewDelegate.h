#pragma once

#include <memory>

namespace platform {

class ScrollView;
class View;

// What a scroll view tells its delegate and asks it. Every method has a
// default that does nothing (or answers "no view"), so a delegate overrides
// only what it cares about.
class ScrollViewDelegate {
 public:
  virtual ~ScrollViewDelegate() = default;

  // The offset changed: by a drag, a settle, or from code.
  virtual void didScroll(ScrollView&) {}
  virtual void willBeginDragging(ScrollView&) {}
  // The finger lifted; `willSettle` when the offset still moves to rest
  // (back inside the edges, or onto a page).
  virtual void didEndDragging(ScrollView&, bool /*willSettle*/) {}
  // An animated move (a settle or an animated setContentOffset) ended.
  virtual void didEndScrollingAnimation(ScrollView&) {}

  // The view that zooming scales; none means the scroll view does not zoom.
  virtual std::shared_ptr<View> viewForZooming(ScrollView&) { return nullptr; }
  virtual void willBeginZooming(ScrollView&, View&) {}
  virtual void didZoom(ScrollView&) {}
  // Once per pinch (when the fingers lift) and once per zoom set from code.
  virtual void didEndZooming(ScrollView&, View&, double /*scale*/) {}
};

}  // namespace platform
