/*
 * Turns finger moves, wheel steps and program calls into changes of the bounds origin. The filter
 * methods keep one entry per finger and decide whether the content, this view or an enclosing
 * scroll view gets it. Every offset change ends in applyOffset, which runs the subclass hook and
 * then tells the delegate. At most one timed motion exists at a time, and a landing finger stops
 * it before anything else is decided. A pinch is prepared when the second finger lands but may
 * only start at the first move, so the pair of finger ids and the pinching flag are separate
 * state.
 */
#include "platform/ui/ScrollView.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Timer.h"
#include "platform/ui/Control.h"
#include "platform/ui/Touch.h"

namespace platform {

namespace {

// A released finger this fast glides on; how far it glides per point per
// second of speed, and for how long.
constexpr double kGlideMinSpeed = 50;
constexpr double kGlideDistancePerSpeed = 0.3;
constexpr double kGlideSeconds = 1.0;
// An offset this close to an edge is at it (zooming leaves rounding).
constexpr double kEdgeTolerance = 1e-6;

double distance(Point a, Point b) { return std::hypot(a.x - b.x, a.y - b.y); }

Point midpoint(Point a, Point b) { return {(a.x + b.x) / 2, (a.y + b.y) / 2}; }

}  // namespace

// One timed move of the offset, with its start on the main loop's clock. Its mere existence is
// what isDecelerating() reports, so page settles and animated calls count as well as glides.
struct ScrollView::Motion {
  Point from;
  Point to;
  double start = 0;
  double seconds = 0;
  std::shared_ptr<Timer> timer;
};

ScrollView::ScrollView(const Rect& frame) : View(frame) {}

ScrollView::~ScrollView() {
  // The timer callbacks use a bare this, so they are cancelled before the object goes.
  if (motion_ && motion_->timer) motion_->timer->invalidate();
  for (auto& kv : fingers_) {
    if (kv.second.delay) kv.second.delay->invalidate();
  }
}

std::vector<std::pair<std::string, std::string>> ScrollView::properties() const {
  auto props = View::properties();
  props.emplace_back("contentSize", toString(contentSize_));
  props.emplace_back("contentOffset", toString(contentOffset()));
  if (zoomScale_ != 1) props.emplace_back("zoomScale", std::to_string(zoomScale_));
  return props;
}

void ScrollView::setContentSize(Size size) {
  if (size == contentSize_) return;
  contentSize_ = size;
  markChanged(ViewChangeGeometry);
}

void ScrollView::setContentOffset(Point offset, bool animated) {
  // Stops a running move even when the requested offset is the current one. An animated request
  // for the current offset starts no motion, so the delegate hears nothing of it.
  stopMotion();
  if (animated && offset != contentOffset()) {
    startMotion(offset, kSettleSeconds);
    return;
  }
  applyOffset(offset);
}

bool ScrollView::scrollByWheel(Point delta) {
  if (!fingers_.empty()) return false;
  const Point offset = contentOffset();
  Point target = offset;
  const bool x = canScrollX() && delta.x != 0;
  const bool y = canScrollY() && delta.y != 0;
  if (pagingEnabled_) {
    if (motion_) return x || y;  // still on its way to the page a wheel asked for
    const ScrollViewAxis ax = axisX(), ay = axisY();
    // Only the sign of the delta counts. With a view 320 long and nearest page 1, a positive delta
    // asks for 2 * 320 = 640, whatever its size, and the clamp then limits it to the content.
    const auto step = [](const ScrollViewAxis& axis, double at, double d) {
      return axis.clamp((axis.nearestPage(at) + (d > 0 ? 1 : -1)) * axis.viewLength);
    };
    if (x) target.x = step(ax, offset.x, delta.x);
    if (y) target.y = step(ay, offset.y, delta.y);
    if (target == offset) return false;
    startMotion(target, kSettleSeconds);
    return true;
  }
  if (x) target.x = axisX().clamp(offset.x + delta.x);
  if (y) target.y = axisY().clamp(offset.y + delta.y);
  if (target == offset) return false;
  // Reached only when the wheel really moves the view; a wheel pushing against an edge returns
  // false above and leaves a running glide alone.
  stopMotion();
  applyOffset(target);
  return true;
}

void ScrollView::scrollRectToVisible(const Rect& rect, bool animated) {
  const Rect visible = bounds();
  Point target = visible.origin;
  // The far edge is tested first and the near edge second, so the near edge wins for a rectangle
  // larger than the view. With 0 to 100 visible, a rectangle from 150 to 180 gives 80; one from
  // 150 to 300 gives 200 first and then 150.
  if (rect.maxX() > visible.maxX()) target.x = rect.maxX() - visible.size.width;
  if (rect.minX() < target.x) target.x = rect.minX();
  if (rect.maxY() > visible.maxY()) target.y = rect.maxY() - visible.size.height;
  if (rect.minY() < target.y) target.y = rect.minY();
  target = {axisX().clamp(target.x), axisY().clamp(target.y)};
  setContentOffset(target, animated);
}

void ScrollView::applyOffset(Point offset) {
  // An unchanged offset ends here, so neither the hook nor didScroll runs for it.
  if (offset == contentOffset()) return;
  Rect b = bounds();
  b.origin = offset;
  setBounds(b);
  contentOffsetDidChange();
  if (auto d = delegate()) d->didScroll(*this);
}

void ScrollView::startMotion(Point target, double seconds) {
  auto loop = MainLoop::current();
  // Without a main loop there is no clock to animate on: the offset jumps to the target and
  // didEndScrollingAnimation is not sent.
  if (!loop) {
    applyOffset(target);
    return;
  }
  stopMotion();
  motion_ = std::make_unique<Motion>();
  motion_->from = contentOffset();
  motion_->to = target;
  motion_->start = loop->clock().now();
  motion_->seconds = seconds;
  std::weak_ptr<View> self = weak_from_this();
  motion_->timer = Timer::schedule(kFrameSeconds, true, self, [this] { stepMotion(); });
}

void ScrollView::stopMotion() {
  if (!motion_) return;
  if (motion_->timer) motion_->timer->invalidate();
  motion_.reset();
}

void ScrollView::stepMotion() {
  if (!motion_) return;
  auto loop = MainLoop::current();
  // If the loop has gone, the whole duration counts as elapsed and this step finishes the move.
  const double elapsed = loop ? loop->clock().now() - motion_->start : motion_->seconds;
  const double t = motion_->seconds > 0 ? std::min(1.0, elapsed / motion_->seconds) : 1;
  // At half the time, t = 0.5 gives 0.75, so a move from 100 to 300 is already at 250.
  const double eased = 1 - (1 - t) * (1 - t);  // slows down towards the end
  // Copied out because stopMotion() below frees the motion they live in.
  const Point from = motion_->from, to = motion_->to;
  const bool done = t >= 1 - 1e-9;  // the last frame may land a hair early
  // The motion ends before the offset is applied. A delegate that starts a new move from didScroll
  // then keeps it, since nothing after this line touches motion_.
  if (done) stopMotion();
  applyOffset(done ? to : Point{from.x + (to.x - from.x) * eased, from.y + (to.y - from.y) * eased});
  if (done) {
    if (auto d = delegate()) d->didEndScrollingAnimation(*this);
  }
}

bool ScrollView::canScrollX() const {
  return scrollEnabled_ && (contentSize_.width > bounds().size.width || alwaysBounceHorizontal_);
}

bool ScrollView::canScrollY() const {
  return scrollEnabled_ && (contentSize_.height > bounds().size.height || alwaysBounceVertical_);
}

Point ScrollView::fingerPoint(const Touch& touch) const { return touch.locationInView(superview().get()); }

std::shared_ptr<Touch> ScrollView::touchOf(int finger) const {
  auto it = fingers_.find(finger);
  return it == fingers_.end() ? nullptr : it->second.touch.lock();
}

bool ScrollView::touchesShouldCancelInContentView(View& view) { return dynamic_cast<Control*>(&view) == nullptr; }

std::shared_ptr<View> ScrollView::zoomView() {
  auto d = delegate();
  // The delegate is asked afresh on each call and nothing is cached, so callers must be ready for
  // null at any time.
  if (!d) return nullptr;
  auto view = d->viewForZooming(*this);
  if (view && !view->isDescendantOf(this)) return nullptr;
  return view;
}

std::shared_ptr<ScrollView> ScrollView::enclosingScrollView() const {
  for (auto view = superview(); view; view = view->superview()) {
    if (auto scroll = std::dynamic_pointer_cast<ScrollView>(view)) return scroll;
  }
  return nullptr;
}

bool ScrollView::dragMoves(double dx, double dy, bool room) const {
  const Point offset = contentOffset();
  const auto along = [room](bool can, const ScrollViewAxis& axis, double d, double at) {
    // Exactly kDragSlop is not yet a drag; the distance must exceed it. For a 500 point content in
    // a 320 point view the offset ends at 180: there a drag by -15 has no room, while one by +15
    // does.
    if (!can || std::fabs(d) <= kDragSlop) return false;
    // A finger moving towards smaller coordinates pushes the offset up.
    return !room || (d < 0 ? at < axis.maxOffset() - kEdgeTolerance : at > kEdgeTolerance);
  };
  return along(canScrollX(), axisX(), dx, offset.x) || along(canScrollY(), axisY(), dy, offset.y);
}

bool ScrollView::handToEnclosing(TouchInput& input, const std::shared_ptr<Touch>& touch, Point shift, bool dragging) {
  auto outer = enclosingScrollView();
  if (!outer) return false;
  const Point at = outer->fingerPoint(*touch);
  // The outer view must accept before anything changes here, so a refusal leaves the finger as it
  // was. The shift moves the start of its drag: after a drag by -15 the start lies 15 further on,
  // and the outer view sees the full -15 at once.
  if (!outer->adoptFinger(touch, {at.x + shift.x, at.y + shift.y}, dragging)) return false;
  input.handOver(*touch, outer);
  // Tested before forget(), which clears dragFinger_. The delegate is told that no settling
  // follows, because the finger goes on elsewhere.
  if (touch->finger() == dragFinger_ && dragging_) {
    dragging_ = false;
    if (auto d = delegate()) d->didEndDragging(*this, false);
  }
  // Erases the map entry, so a caller holding a Finger reference must not use it after this method
  // returned true.
  forget(*touch);
  return true;
}

bool ScrollView::adoptFinger(const std::shared_ptr<Touch>& touch, Point start, bool dragging) {
  if (!fingers_.empty() || !scrollEnabled_) return false;
  stopMotion();
  // onContent stays false, so this view will not ask its content for permission when the drag
  // starts; the inner view has dealt with that.
  Finger finger;
  finger.touch = touch;
  finger.start = start;
  fingers_[touch->finger()] = finger;
  dragFinger_ = touch->finger();
  dragStartOffset_ = contentOffset();
  dragStartPoint_ = start;
  const Point at = fingerPoint(*touch);
  // Speed is measured from the finger's real place, not from the shifted start, so the handover
  // does not count as a sudden move.
  velocityX_.reset(at.x, touch->timestamp());
  velocityY_.reset(at.y, touch->timestamp());
  pinchEnded_ = false;
  if (dragging) {
    dragging_ = true;
    if (auto d = delegate()) d->willBeginDragging(*this);
  }
  return true;
}

void ScrollView::settleOnPage() {
  // A motion already under way, such as the one endDrag() started, has its own target and is left
  // to finish.
  if (!pagingEnabled_ || motion_) return;
  const Point offset = contentOffset();
  const ScrollViewAxis x = axisX(), y = axisY();
  Point target = offset;
  if (canScrollX()) target.x = x.clamp(x.nearestPage(offset.x) * x.viewLength);
  if (canScrollY()) target.y = y.clamp(y.nearestPage(offset.y) * y.viewLength);
  if (target != offset) startMotion(target, kSettleSeconds);
}

// Touches.

TouchFilter::Decision ScrollView::filterTouchBegan(TouchInput& input, const std::shared_ptr<Touch>& touch) {
  // Read before stopMotion(), which would make it false.
  const bool wasGliding = isDecelerating();
  stopMotion();
  // A finger that lands while the view round this one moves stops that one.
  if (fingers_.empty()) {
    if (auto outer = enclosingScrollView(); outer && outer->isDecelerating()) {
      // No shift and no drag yet: the finger has stopped the outer view and must still pass the
      // slop there to move it.
      if (handToEnclosing(input, touch, {0, 0}, false)) return Decision::Consume;
    }
  }
  Finger finger;
  finger.touch = touch;
  finger.start = fingerPoint(*touch);
  auto hit = touch->view();
  // A touch on the scroll view's own background is not content, so it is neither delayed nor asked
  // for.
  finger.onContent = hit && hit.get() != this;
  const bool first = fingers_.empty();
  fingers_[touch->finger()] = finger;

  if (first) {
    dragFinger_ = touch->finger();
    dragStartOffset_ = contentOffset();
    dragStartPoint_ = finger.start;
    velocityX_.reset(finger.start.x, touch->timestamp());
    velocityY_.reset(finger.start.y, touch->timestamp());
    pinchEnded_ = false;
    // A touch that stops a moving content only stops it.
    if (wasGliding) return Decision::Consume;
    if (finger.onContent && delaysContentTouches_) {
      releaseAfterDelay(input, touch);
      return Decision::Delay;
    }
    return Decision::Deliver;
  }

  if (fingers_.size() == 2 && !pinching_ && !pinchEnded_ && zoomView()) {
    const int otherId = fingers_.begin()->first != touch->finger() ? fingers_.begin()->first
                                                                   : fingers_.rbegin()->first;
    // A stored pair with pinching_ still false means a pinch that is prepared but not started; -1
    // means there is none.
    pinchFingers_[0] = otherId;
    pinchFingers_[1] = touch->finger();
    auto other = fingers_[otherId].touch.lock();
    if (!other) return Decision::Deliver;
    // The pinch measures from here, whenever it starts.
    const Point visibleA = visiblePoint(*other), visibleB = visiblePoint(*touch);
    pinchStartDistance_ = distance(visibleA, visibleB);
    pinchStartZoom_ = zoomScale_;
    const Point centre = midpoint(visibleA, visibleB), offset = contentOffset();
    // The point under the fingers' centre, with the zoom divided out. At zoom 2 with offset 100
    // and the centre 60 into the view, it is (60 + 100) / 2 = 80.
    pinchAnchor_ = {(centre.x + offset.x) / zoomScale_, (centre.y + offset.y) / zoomScale_};
    if (dragging_ || input.isHeld(*other)) {
      // The content never had the first finger, or lost it to the drag.
      input.cancelContent(*other);
      startPinch(input);
      return Decision::Consume;
    }
    // The content has the first finger: it sees this one too, and the pinch
    // asks for both at its first move.
    return Decision::Deliver;
  }
  // Further fingers are kept from the content while a pinch or drag runs; otherwise the content
  // gets them.
  return pinching_ || dragging_ ? Decision::Consume : Decision::Deliver;
}

void ScrollView::releaseAfterDelay(TouchInput& input, const std::shared_ptr<Touch>& touch) {
  std::weak_ptr<Touch> weakTouch = touch;
  // Captured by address, so the input object has to outlive the pending delay.
  TouchInput* in = &input;
  const int id = touch->finger();
  std::weak_ptr<View> self = weak_from_this();
  fingers_[id].delay = Timer::schedule(kContentDelay, false, self, [this, in, weakTouch, id] {
    auto t = weakTouch.lock();
    // A finger id can come back with another touch, so the callback acts only if this id still
    // stands for the touch it was made for.
    if (!t || touchOf(id) != t) return;
    fingers_[id].delay.reset();
    in->releaseHeld(*t);
  });
}

bool ScrollView::takeFromContent(TouchInput& input, Touch& touch, Finger& finger) {
  // The content has not seen a held touch yet, so it is taken without asking.
  if (input.isHeld(touch)) {
    input.cancelContent(touch);
    return true;
  }
  if (!finger.onContent) return true;
  if (finger.declined) return false;
  auto view = touch.view();
  if (!canCancelContentTouches_ || (view && !touchesShouldCancelInContentView(*view))) {
    // The refusal is remembered, so the content is asked once per finger and not at every move.
    finger.declined = true;
    return false;
  }
  input.cancelContent(touch);
  return true;
}

void ScrollView::filterTouchMoved(TouchInput& input, const std::shared_ptr<Touch>& touch) {
  auto it = fingers_.find(touch->finger());
  if (it == fingers_.end()) return;
  Finger& finger = it->second;
  const Point p = fingerPoint(*touch);

  if (pinchFingers_[1] >= 0 && !pinchEnded_ &&
      (touch->finger() == pinchFingers_[0] || touch->finger() == pinchFingers_[1])) {
    if (!pinching_) {
      // The content gives up both fingers or keeps both; a view that holds
      // both is asked once.
      std::vector<std::shared_ptr<Touch>> live;
      std::vector<View*> asked;
      bool taken = true;
      for (int id : pinchFingers_) {
        auto t = touchOf(id);
        // A finger that is gone, held back or outside the content needs no consent.
        if (!t || !fingers_[id].onContent || input.isHeld(*t)) continue;
        live.push_back(t);
        auto view = t->view();
        if (std::find(asked.begin(), asked.end(), view.get()) != asked.end()) continue;
        asked.push_back(view.get());
        if (!canCancelContentTouches_ || (view && !touchesShouldCancelInContentView(*view))) taken = false;
      }
      if (!taken) {
        // Declining both fingers also keeps either from starting a drag later, and clearing the
        // pair stops the question from coming up again at the next move.
        for (int id : pinchFingers_) {
          if (fingers_.count(id)) fingers_[id].declined = true;
        }
        pinchFingers_[0] = pinchFingers_[1] = -1;
        return;
      }
      for (int id : pinchFingers_) {
        if (auto t = touchOf(id)) input.cancelContent(*t);
      }
      startPinch(input);
    }
    // Runs on the same move that started the pinch, so that move already zooms.
    pinchMoved();
    return;
  }

  // Only one finger drags; moves of the others change nothing here.
  if (touch->finger() != dragFinger_ || pinching_) return;
  velocityX_.add(p.x, touch->timestamp());
  velocityY_.add(p.y, touch->timestamp());
  // Measured from the start of the drag and not from the last move, so clamping or rounding in one
  // step does not build up in the next.
  const double dx = p.x - dragStartPoint_.x, dy = p.y - dragStartPoint_.y;
  if (!dragging_) {
    if (finger.declined || std::max(std::fabs(dx), std::fabs(dy)) <= kDragSlop) return;
    // No room here the finger's way: the view round this one moves instead.
    if (auto outer = enclosingScrollView(); outer && !dragMoves(dx, dy, true) && outer->dragMoves(dx, dy, false)) {
      // The pending delay is dropped before the finger is taken, or its timer could still give the
      // touch to the content.
      if (finger.delay) finger.delay->invalidate();
      finger.delay.reset();
      if (!takeFromContent(input, *touch, finger)) return;
      if (handToEnclosing(input, touch, {-dx, -dy}, true)) {
        // The same move is replayed on the outer view, so it scrolls now instead of at the next
        // move. It may in turn hand the finger further out.
        outer->filterTouchMoved(input, touch);
        return;
      }
    }
    const bool movable = (canScrollX() && std::fabs(dx) > kDragSlop) || (canScrollY() && std::fabs(dy) > kDragSlop);
    if (!movable) {
      // Nothing to scroll: the content gets the finger now.
      if (finger.delay) finger.delay->invalidate();
      finger.delay.reset();
      // Final for this finger: even if it later turns towards an axis that scrolls, the slop test
      // above returns early.
      finger.declined = true;
      input.releaseHeld(*touch);
      return;
    }
    if (finger.delay) finger.delay->invalidate();
    finger.delay.reset();
    if (!takeFromContent(input, *touch, finger)) return;
    dragging_ = true;
    if (auto d = delegate()) d->willBeginDragging(*this);
  }
  // The offset runs against the finger: from offset 100, a move by -30 proposes 130. The slop is
  // not deducted, so the content catches up with the finger on the first step of the drag.
  const Point proposed{dragStartOffset_.x - dx, dragStartOffset_.y - dy};
  Point offset = contentOffset();
  if (canScrollX()) offset.x = axisX().dragged(proposed.x, bounces_);
  if (canScrollY()) offset.y = axisY().dragged(proposed.y, bounces_);
  // Past an edge along which the view round this one moves: this view stops
  // at the edge and that one goes on with the rest.
  if (auto outer = enclosingScrollView()) {
    // The part of the way this view cannot use. With the edge at 180 and 200 proposed, it stops at
    // 180 and the outer view starts with the remaining 20.
    Point excess{0, 0};
    if (canScrollX() && outer->canScrollX()) excess.x = proposed.x - axisX().clamp(proposed.x);
    if (canScrollY() && outer->canScrollY()) excess.y = proposed.y - axisY().clamp(proposed.y);
    if (excess != Point{0, 0}) {
      // The plain clamp replaces the bounce on this axis, and it holds even if the outer view then
      // refuses the finger.
      if (excess.x != 0) offset.x = axisX().clamp(proposed.x);
      if (excess.y != 0) offset.y = axisY().clamp(proposed.y);
      applyOffset(offset);
      if (handToEnclosing(input, touch, excess, true)) {
        outer->filterTouchMoved(input, touch);
        return;
      }
    }
  }
  applyOffset(offset);
}

void ScrollView::filterTouchEnded(TouchInput& input, const std::shared_ptr<Touch>& touch) {
  auto it = fingers_.find(touch->finger());
  if (it == fingers_.end()) return;
  if (it->second.delay) {
    it->second.delay->invalidate();
    it->second.delay.reset();
    // A quick tap: the content gets its began now and its end next.
    if (!dragging_ && !pinching_) input.releaseHeld(*touch);
  }
  if (pinching_) {
    endPinch();
  } else if (touch->finger() == dragFinger_ && dragging_) {
    // The lifting point is added as a last sample, so the release speed includes the end of the
    // swipe.
    const Point p = fingerPoint(*touch);
    velocityX_.add(p.x, touch->timestamp());
    velocityY_.add(p.y, touch->timestamp());
    endDrag(*touch, false);
  }
  forget(*touch);
  // This also covers a finger that only stopped a moving page and never dragged. After a drag that
  // already settles, the call does nothing.
  if (fingers_.empty()) settleOnPage();
}

void ScrollView::filterTouchCancelled(TouchInput& /*input*/, const std::shared_ptr<Touch>& touch) {
  if (pinching_) endPinch();
  // A cancelled drag ends without speed, so it can settle but not glide.
  if (touch->finger() == dragFinger_ && dragging_) endDrag(*touch, true);
  forget(*touch);
  if (fingers_.empty()) settleOnPage();
}

void ScrollView::forget(const Touch& touch) {
  auto it = fingers_.find(touch.finger());
  if (it == fingers_.end()) return;
  if (it->second.delay) it->second.delay->invalidate();
  fingers_.erase(it);
  if (touch.finger() == dragFinger_) dragFinger_ = -1;
  // The pinch state is cleared only with the last finger. After a pinch, lifting one finger and
  // putting down another therefore does not begin a second one while the first still rests.
  if (fingers_.empty()) {
    pinchFingers_[0] = pinchFingers_[1] = -1;
    pinchEnded_ = false;
  }
}

void ScrollView::endDrag(const Touch& /*touch*/, bool cancelled) {
  dragging_ = false;
  const Point offset = contentOffset();
  // Past an edge this already differs from the offset, which rules out a glide below and makes the
  // content settle back inside.
  Point target{axisX().clamp(offset.x), axisY().clamp(offset.y)};
  double seconds = kSettleSeconds;
  // Negated because the offset grows when the finger moves towards smaller coordinates.
  const double vx = cancelled ? 0 : -velocityX_.perSecond();
  const double vy = cancelled ? 0 : -velocityY_.perSecond();
  if (pagingEnabled_) {
    const ScrollViewAxis x = axisX(), y = axisY();
    // The page where the drag began is passed along with the present offset and speed, so the
    // choice of page can depend on where the swipe came from.
    if (canScrollX()) target.x = x.pagingTarget(offset.x, x.nearestPage(dragStartOffset_.x), vx);
    if (canScrollY()) target.y = y.pagingTarget(offset.y, y.nearestPage(dragStartOffset_.y), vy);
  } else if (target == offset && std::hypot(vx, vy) >= kGlideMinSpeed) {
    // A finger leaving at 200 points per second towards smaller coordinates carries the offset 200
    // * 0.3 = 60 points further, or to the edge if that is nearer.
    if (canScrollX()) target.x = axisX().clamp(offset.x + vx * kGlideDistancePerSpeed);
    if (canScrollY()) target.y = axisY().clamp(offset.y + vy * kGlideDistancePerSpeed);
    seconds = kGlideSeconds;
  }
  const bool settles = target != offset;
  if (auto d = delegate()) d->didEndDragging(*this, settles);
  if (settles) startMotion(target, seconds);
}

// Zoom.

void ScrollView::setMinimumZoomScale(double scale) {
  if (scale > 0) minimumZoom_ = scale;
}

void ScrollView::setMaximumZoomScale(double scale) {
  if (scale > 0) maximumZoom_ = scale;
}

void ScrollView::setZoomScale(double scale, bool /*animated*/) {
  double accepted = 0;
  // A scale that is not accepted leaves the zoom, the offset and the delegate untouched.
  if (!acceptZoom(scale, minimumZoom_, maximumZoom_, &accepted)) return;
  // The content point at the visible centre stays there.
  const double old = zoomScale_;
  // Taken before applyZoom(), which changes the content size; the clamps below need that new size,
  // the anchor needs the old offset.
  const Rect b = bounds();
  const Point offset = contentOffset();
  if (!applyZoom(accepted)) return;
  // Going from zoom 1 to 2 at offset 0 in a 320 wide view, the centre point 160 moves to 320, so
  // the offset becomes 160.
  applyOffset({axisX().clamp(zoomAnchoredOffset(offset.x, b.size.width / 2, old, accepted)),
               axisY().clamp(zoomAnchoredOffset(offset.y, b.size.height / 2, old, accepted))});
  auto d = delegate();
  auto view = zoomView();
  if (d && view) {
    d->didZoom(*this);
    d->didEndZooming(*this, *view, zoomScale_);
  }
}

bool ScrollView::applyZoom(double scale) {
  zoomScale_ = scale;
  auto view = zoomView();
  if (!view) return false;
  // The bounds serve as the unscaled size, so each zoom is computed from the full size and not
  // from the previous zoom.
  const Size size = view->bounds().size;
  view->setTransform(AffineTransform::scale(scale, scale));
  // Half the scaled size keeps the top left corner at the content's origin: a view 100 wide at
  // zoom 2 gets its centre at 100 and covers 0 to 200.
  view->setCenter({size.width * scale / 2, size.height * scale / 2});
  setContentSize({size.width * scale, size.height * scale});
  return true;
}

void ScrollView::startPinch(TouchInput& /*input*/) {
  if (!touchOf(pinchFingers_[0]) || !touchOf(pinchFingers_[1])) return;
  // Pending delays are cancelled so that no timer hands a pinching finger to the content.
  for (int id : pinchFingers_) {
    if (fingers_[id].delay) fingers_[id].delay->invalidate();
    fingers_[id].delay.reset();
  }
  dragging_ = false;
  pinching_ = true;
  if (auto d = delegate()) {
    if (auto view = zoomView()) d->willBeginZooming(*this, *view);
  }
}

void ScrollView::pinchMoved() {
  auto a = touchOf(pinchFingers_[0]);
  auto b = touchOf(pinchFingers_[1]);
  // Two fingers that began on the same spot have no spread to compare with, so the zoom stays as
  // it is.
  if (!a || !b || !pinching_ || pinchStartDistance_ <= 0) return;
  double scale = 0;
  // The ratio is taken against the start of the pinch: from zoom 1 and a spread of 100, a spread
  // of 150 asks for 1.5, before the limits apply.
  if (!acceptZoom(pinchStartZoom_ * distance(fingerPoint(*a), fingerPoint(*b)) / pinchStartDistance_,
                  minimumZoom_, maximumZoom_, &scale)) {
    return;
  }
  applyZoom(scale);
  // The content point that was under the fingers' centre follows it.
  const Point centre = midpoint(visiblePoint(*a), visiblePoint(*b));
  // Scales the anchor up again and subtracts the centre: anchor 80 at zoom 3 with the centre at 60
  // gives 240 - 60 = 180. The content size was updated just before, so the clamp uses the new
  // edges.
  applyOffset({axisX().clamp(pinchAnchor_.x * scale - centre.x), axisY().clamp(pinchAnchor_.y * scale - centre.y)});
  if (auto d = delegate()) d->didZoom(*this);
}

Point ScrollView::visiblePoint(const Touch& touch) const {
  // Removes the scroll offset from the content position: a finger at 160 with offset 100 is 60
  // into the visible area.
  const Point p = touch.locationInView(this), offset = contentOffset();
  return {p.x - offset.x, p.y - offset.y};
}

void ScrollView::endPinch() {
  // Cleared before the delegate is told, so isZooming() is already false inside didEndZooming.
  pinching_ = false;
  pinchEnded_ = true;
  if (auto d = delegate()) {
    if (auto view = zoomView()) d->didEndZooming(*this, *view, zoomScale_);
  }
}

}  // namespace platform
