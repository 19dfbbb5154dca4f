#pragma once

#include <map>
#include <memory>

#include "platform/ui/ScrollViewAxis.h"
#include "platform/ui/ScrollViewDelegate.h"
#include "platform/ui/ScrollViewVelocity.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/View.h"

namespace platform {

class Timer;

// A view that shows a part of a larger content and lets the user move it
// with a finger, page through it and pinch-zoom it. The content offset is
// the bounds origin: the subviews are the content, placed in content
// coordinates.
//
// Touches (as the TouchFilter of its subtree):
// - A finger that goes down on the content is held back kContentDelay
//   seconds (when delaysContentTouches): a finger that lifts sooner gives
//   the content its began and ended; one that moves beyond kDragSlop first
//   scrolls, and the content never sees it. Once the content has the
//   finger, a drag asks touchesShouldCancelInContentView: yes cancels the
//   content's touches and scrolls, no leaves the finger with the content.
// - A drag only starts along an axis the content can move on (content
//   longer than the view, or alwaysBounce for that axis).
// - With a zoom view (the delegate's viewForZooming), a second finger takes
//   the fingers for a pinch: held ones silently; ones the content already
//   has on the pinch's first move, after touchesShouldCancelInContentView
//   said yes. The zoom follows the fingers' spread about their centre
//   within [minimumZoomScale, maximumZoomScale]; didEndZooming comes once,
//   when the first of the two fingers lifts.
// - Nested in another scroll view (a pager holding a zooming view), the
//   inner view moves first: a drag it has no room for in its direction goes
//   to the outer one from the start, and a drag that reaches its edge hands
//   the rest of the finger's way to the outer one there; a finger that
//   lands while the outer view moves stops it and drags it. A finger handed
//   over stays with the outer view until it lifts; pinches stay inside.
// - Released: paging settles on the nearest page or, after a fast swipe,
//   the next one (also when a finger only stopped it between pages); past
//   an edge the offset settles back inside; otherwise a fast release glides
//   on and slows down. Settles and glides run on the main loop's clock.
//
// A wheel or a trackpad (scrollByWheel) moves the offset by its delta,
// clamped inside the edges; a paging view moves one page the delta's way
// and ignores the wheel until it settled there. A wheel never moves a view
// a finger holds.
//
// Invariants: without bounces the offset never leaves [0, content - view];
// the zoom scale never leaves [minimum, maximum] and a non-positive request
// changes nothing.
class ScrollView : public View, public TouchFilter {
 public:
  static constexpr double kContentDelay = 0.15;
  static constexpr double kDragSlop = 10;
  static constexpr double kSettleSeconds = 0.3;
  static constexpr double kFrameSeconds = 1.0 / 60;

  explicit ScrollView(const Rect& frame = Rect());
  ~ScrollView() override;

  std::string kind() const override { return "ScrollView"; }
  std::vector<std::pair<std::string, std::string>> properties() const override;

  void setDelegate(std::weak_ptr<ScrollViewDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<ScrollViewDelegate> delegate() const { return delegate_.lock(); }

  Size contentSize() const { return contentSize_; }
  void setContentSize(Size size);
  Point contentOffset() const { return bounds().origin; }
  // Moves the content there (not clamped: code may put it anywhere); an
  // animated move settles over kSettleSeconds, telling didScroll on the way.
  void setContentOffset(Point offset, bool animated = false);
  // A wheel's move by `delta` (content points, positive towards larger
  // offsets); false when the view did not move, so that a view round it
  // may take the wheel.
  bool scrollByWheel(Point delta);
  // Scrolls the least that shows the rectangle (content coordinates).
  void scrollRectToVisible(const Rect& rect, bool animated);

  bool bounces() const { return bounces_; }
  void setBounces(bool bounces) { bounces_ = bounces; }
  bool alwaysBounceVertical() const { return alwaysBounceVertical_; }
  void setAlwaysBounceVertical(bool always) { alwaysBounceVertical_ = always; }
  bool alwaysBounceHorizontal() const { return alwaysBounceHorizontal_; }
  void setAlwaysBounceHorizontal(bool always) { alwaysBounceHorizontal_ = always; }
  bool isPagingEnabled() const { return pagingEnabled_; }
  void setPagingEnabled(bool paging) { pagingEnabled_ = paging; }
  bool isScrollEnabled() const { return scrollEnabled_; }
  void setScrollEnabled(bool enabled) { scrollEnabled_ = enabled; }
  bool delaysContentTouches() const { return delaysContentTouches_; }
  void setDelaysContentTouches(bool delays) { delaysContentTouches_ = delays; }
  bool canCancelContentTouches() const { return canCancelContentTouches_; }
  void setCanCancelContentTouches(bool can) { canCancelContentTouches_ = can; }
  // Kept for the renderer; nothing here depends on them.
  bool showsVerticalScrollIndicator() const { return showsVertical_; }
  void setShowsVerticalScrollIndicator(bool shows) { showsVertical_ = shows; }
  bool showsHorizontalScrollIndicator() const { return showsHorizontal_; }
  void setShowsHorizontalScrollIndicator(bool shows) { showsHorizontal_ = shows; }
  bool scrollsToTop() const { return scrollsToTop_; }
  void setScrollsToTop(bool scrolls) { scrollsToTop_ = scrolls; }

  double minimumZoomScale() const { return minimumZoom_; }
  void setMinimumZoomScale(double scale);
  double maximumZoomScale() const { return maximumZoom_; }
  void setMaximumZoomScale(double scale);
  double zoomScale() const { return zoomScale_; }
  // Clamped into the limits and applied to the zoom view about the visible
  // area's centre; tells didZoom and didEndZooming. Without a zoom view only
  // the number changes.
  void setZoomScale(double scale, bool animated = false);

  bool isTracking() const { return !fingers_.empty(); }
  bool isDragging() const { return dragging_; }
  bool isDecelerating() const { return static_cast<bool>(motion_); }
  bool isZooming() const { return pinching_; }

  // Whether a drag may take a touch that `view` (the content) already has.
  // Yes, except for controls.
  virtual bool touchesShouldCancelInContentView(View& view);

  // TouchFilter.
  Decision filterTouchBegan(TouchInput& input, const std::shared_ptr<Touch>& touch) override;
  void filterTouchMoved(TouchInput& input, const std::shared_ptr<Touch>& touch) override;
  void filterTouchEnded(TouchInput& input, const std::shared_ptr<Touch>& touch) override;
  void filterTouchCancelled(TouchInput& input, const std::shared_ptr<Touch>& touch) override;

 protected:
  // The offset changed (before the delegate hears of it); tables place their
  // rows here.
  virtual void contentOffsetDidChange() {}
  // The offset arithmetic along each axis at the current bounds and content.
  ScrollViewAxis axisX() const { return {bounds().size.width, contentSize_.width}; }
  ScrollViewAxis axisY() const { return {bounds().size.height, contentSize_.height}; }

 private:
  struct Finger {
    std::weak_ptr<Touch> touch;
    Point start;  // in the superview's coordinates: they do not scroll
    bool onContent = false;
    bool declined = false;  // the content kept it when asked
    std::shared_ptr<Timer> delay;
  };
  struct Motion;

  // The finger's place where scrolling does not move it.
  Point fingerPoint(const Touch& touch) const;
  // The touch of a finger down on this view; null once it is gone.
  std::shared_ptr<Touch> touchOf(int finger) const;
  bool canScrollX() const;
  bool canScrollY() const;
  std::shared_ptr<View> zoomView();
  // The nearest scroll view this one lies in; null at the top.
  std::shared_ptr<ScrollView> enclosingScrollView() const;
  // Whether a drag by (dx, dy) from the start moves this view: along an
  // axis past the slop where it can scroll and, when `room`, where its
  // offset is not already at the edge the drag pushes towards.
  bool dragMoves(double dx, double dy, bool room) const;
  // The enclosing scroll view takes the finger for good, its drag starting
  // at the finger's place there moved by `shift`: at once when `dragging`,
  // else past the slop. False when it cannot take it.
  bool handToEnclosing(TouchInput& input, const std::shared_ptr<Touch>& touch, Point shift, bool dragging);
  // This view takes a finger an inner scroll view had; false while it has
  // fingers of its own.
  bool adoptFinger(const std::shared_ptr<Touch>& touch, Point start, bool dragging);
  // A paging view that a finger left between pages settles on the nearest.
  void settleOnPage();

  void applyOffset(Point offset);
  void startMotion(Point target, double seconds);
  void stopMotion();
  void stepMotion();
  void endDrag(const Touch& touch, bool cancelled);
  void releaseAfterDelay(TouchInput& input, const std::shared_ptr<Touch>& touch);
  // Asks before taking a finger the content has; true when it was taken.
  bool takeFromContent(TouchInput& input, Touch& touch, Finger& finger);
  void startPinch(TouchInput& input);
  void pinchMoved();
  void endPinch();
  // Scales the zoom view; false without one.
  bool applyZoom(double scale);
  Point visiblePoint(const Touch& touch) const;
  void forget(const Touch& touch);

  std::weak_ptr<ScrollViewDelegate> delegate_;
  Size contentSize_;
  bool bounces_ = true;
  bool alwaysBounceVertical_ = false;
  bool alwaysBounceHorizontal_ = false;
  bool pagingEnabled_ = false;
  bool scrollEnabled_ = true;
  bool delaysContentTouches_ = true;
  bool canCancelContentTouches_ = true;
  bool showsVertical_ = true;
  bool showsHorizontal_ = true;
  bool scrollsToTop_ = true;
  double minimumZoom_ = 1;
  double maximumZoom_ = 1;
  double zoomScale_ = 1;

  std::map<int, Finger> fingers_;
  int dragFinger_ = -1;
  bool dragging_ = false;
  Point dragStartOffset_;
  Point dragStartPoint_;
  ScrollViewVelocity velocityX_;
  ScrollViewVelocity velocityY_;
  bool pinching_ = false;
  bool pinchEnded_ = false;
  int pinchFingers_[2] = {-1, -1};
  double pinchStartDistance_ = 0;
  double pinchStartZoom_ = 1;
  Point pinchAnchor_;  // content point under the fingers' centre, at zoom 1
  std::unique_ptr<Motion> motion_;
};

}  // namespace platform
