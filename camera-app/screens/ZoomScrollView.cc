/*
 * Turns the platform's relative pinch zoom into an absolute one that survives from gesture to
 * gesture. A pinch runs through viewForZooming, which wraps the zoomed view, then didEndZooming,
 * which multiplies the pinch into zoomScale_, and lastly zoomDidEndBouncing, which unwraps the
 * view once scrolling has been quiet for a moment. A programmatic zoom skips the wrapper and sets
 * transform, content size and offset directly. Both paths clamp through
 * setZoomScaleAndUpdateVirtualScales and finish by telling the user's delegate the true zoom. The
 * touch methods ask that delegate first and pass on what it leaves.
 */
#include "camera-app/screens/ZoomScrollView.h"

#include <algorithm>
#include <cmath>

#include "platform/Application.h"
#include "platform/Timer.h"
#include "platform/ui/Touch.h"

namespace {

bool sameZoom(double a, double b) { return std::fabs(a - b) < ZoomScrollView::kTolerance; }

bool deviceInLandscape() {
  const auto app = platform::Application::current();
  if (!app) return false;
  const int o = app->orientation();
  return o == platform::Application::kLandscapeLeft || o == platform::Application::kLandscapeRight;
}

// One axis of a programmatic zoom: the offset that puts `centre` (seen
// from `offset`) in the middle, kept inside content of length `content`
// shown in `view`.
double centredOffset(double centre, double offset, double content, double view) {
  // The point's share of the view is mapped to the same share of the content, then moved back by
  // half a view. With centre 200, offset 0, content 640 and view 320 this is 400 - 160 = 240,
  // inside the allowed 0 to 320. Content no longer than the view gets 0.
  double x = (centre - offset) * content / view - view / 2;
  if (x <= 0 || content - view <= 0) return 0;
  return std::min(x, content - view);
}

}  // namespace

std::shared_ptr<ZoomScrollView> ZoomScrollView::create(const platform::Rect& frame) {
  auto view = std::make_shared<ZoomScrollView>(frame);
  // This needs the finished shared_ptr, so the constructor cannot do it; a view made without
  // create has no platform delegate set here. The qualified call matters, because this class's own
  // setDelegate stores the user's delegate instead.
  view->ScrollView::setDelegate(std::static_pointer_cast<platform::ScrollViewDelegate>(view));
  return view;
}

ZoomScrollView::ZoomScrollView(const platform::Rect& frame)
    : ScrollView(frame),
      realMinimum_(ScrollView::minimumZoomScale()),
      realMaximum_(ScrollView::maximumZoomScale()) {}

ZoomScrollView::~ZoomScrollView() {
  // The timer callbacks use a plain this, so neither may fire after destruction.
  if (bounceTimer_) bounceTimer_->invalidate();
  if (animationTimer_) animationTimer_->invalidate();
}

void ZoomScrollView::setMinimumZoomScale(double scale) {
  // Written as a negation so that NaN is refused too.
  if (!(scale > 0)) return;
  realMinimum_ = scale;
  // The later call wins: a minimum of 3 over a maximum of 2 raises the maximum to 3. The current
  // zoom is then clamped again to the new range.
  realMaximum_ = std::max(realMaximum_, realMinimum_);
  setZoomScaleAndUpdateVirtualScales(zoomScale_);
}

void ZoomScrollView::setMaximumZoomScale(double scale) {
  if (!(scale > 0)) return;
  realMaximum_ = scale;
  realMinimum_ = std::min(realMinimum_, realMaximum_);
  setZoomScaleAndUpdateVirtualScales(zoomScale_);
}

void ZoomScrollView::setZoomScaleAndUpdateVirtualScales(double scale) {
  if (!(scale > 0)) return;
  // Values within kTolerance of a limit snap onto it, so rounding from repeated pinches does not
  // leave the zoom just beside the limit. With limits 1 to 4 and a zoom of 2, the platform gets
  // 0.5 to 2.
  if (sameZoom(scale, realMinimum_) || scale < realMinimum_) {
    scale = realMinimum_;
  } else if (sameZoom(scale, realMaximum_) || scale > realMaximum_) {
    scale = realMaximum_;
  }
  zoomScale_ = scale;
  ScrollView::setMinimumZoomScale(realMinimum_ / zoomScale_);
  ScrollView::setMaximumZoomScale(realMaximum_ / zoomScale_);
}

void ZoomScrollView::setTransformOn(platform::View& view) const {
  view.setTransform(sameZoom(zoomScale_, 1) ? platform::AffineTransform::identity()
                                            : platform::AffineTransform::scale(zoomScale_, zoomScale_));
}

std::shared_ptr<platform::View> ZoomScrollView::delegateZoomView() {
  auto d = realDelegate();
  return d ? d->viewForZooming(*this) : nullptr;
}

void ZoomScrollView::setZoomScale(double scale, bool animated) {
  const platform::Rect f = frame();
  setZoomScale(scale, {f.size.width / 2, f.size.height / 2}, animated);
}

void ZoomScrollView::setZoomScale(double scale, platform::Point centre, bool animated) {
  if (!(scale > 0)) return;
  auto view = delegateZoomView();
  if (!view) return;
  const platform::Size frameSize = frame().size;
  double u = frameSize.width, v = frameSize.height;
  if (deviceInLandscape()) std::swap(u, v);
  if (!(u > 0) || !(v > 0)) return;
  // A pinch still settling is finished first, so the view is a direct child again and its centre
  // is in this view's coordinates. The offset is read after that, as unwrapping resets the
  // platform's zoom.
  if (wrapper_) zoomDidEndBouncing();
  const platform::Point offset = contentOffset();

  setZoomScaleAndUpdateVirtualScales(scale);
  setTransformOn(*view);
  const platform::Size size = view->frame().size;
  // The frame already includes the transform, so half its size puts the top left corner at 0, 0. A
  // 320 by 480 view at zoom 2 becomes 640 by 960 with its centre at 320, 480.
  view->setCenter({size.width / 2, size.height / 2});
  setContentSize(size);
  setContentOffset({centredOffset(centre.x, offset.x, size.width, u), centredOffset(centre.y, offset.y, size.height, v)});

  // A newer zoom cancels the end message of an earlier one. The geometry is already in place by
  // now; animated only decides whether the delegate hears of the end at once or after
  // kAnimationSeconds.
  if (animationTimer_) animationTimer_->invalidate();
  animationTimer_.reset();
  if (animated) {
    std::weak_ptr<platform::View> weakView = view;
    animationTimer_ = platform::Timer::schedule(kAnimationSeconds, false, weak_from_this(), [this, weakView] {
      if (auto v = weakView.lock()) programmaticZoomDidStop(v);
    });
  } else {
    programmaticZoomDidStop(view);
  }
}

void ZoomScrollView::programmaticZoomDidStop(const std::shared_ptr<platform::View>& view) {
  if (auto d = realDelegate()) d->didEndZooming(*this, *view, zoomScale_);
}

std::shared_ptr<platform::View> ZoomScrollView::viewForZooming(platform::ScrollView&) {
  // With no view to scale, the reset to 1 leaves the content as it is.
  if (resetting_) return nullptr;
  // A gesture in progress keeps zooming its wrapper.
  if (wrapper_ && !zoomingDidEnd_) return wrapper_;
  auto view = delegateZoomView();
  if (!view) return nullptr;
  // Being asked has an effect: the wrapper is made here, also when the previous one is still
  // bouncing, which is then finished first.
  return createWrapperForZoomingInsteadOfView(view);
}

std::shared_ptr<platform::View> ZoomScrollView::createWrapperForZoomingInsteadOfView(
    const std::shared_ptr<platform::View>& view) {
  if (wrapper_) zoomDidEndBouncing();
  realZoomView_ = view;
  // The frame is taken before the view is moved, so the wrapper appears exactly where the view
  // was. The view keeps the true zoom as its transform while the platform scales the wrapper, so
  // the two factors multiply on screen.
  const platform::Rect former = view->frame();
  view->removeFromSuperview();
  setTransformOn(*view);
  const platform::Size size = view->frame().size;
  view->setCenter({size.width / 2, size.height / 2});
  wrapper_ = std::make_shared<platform::View>(former);
  wrapper_->addSubview(view);
  addSubview(wrapper_);
  return wrapper_;
}

void ZoomScrollView::didEndZooming(platform::ScrollView&, platform::View&, double scale) {
  // Without a wrapper there is no pinch to account for, which also covers an end message caused by
  // resetPlatformZoom.
  if (!wrapper_) return;
  // The platform's scale is relative to the zoom at the start of the pinch: 1.5 on a true zoom of
  // 2 gives 3.
  setZoomScaleAndUpdateVirtualScales(scale * zoomScale_);
  zoomingDidEnd_ = true;
  scheduleBounceEnd();
}

// Each call restarts the wait, so unwrapping happens kBounceSettleSeconds after the last scroll
// message of the bounce.
void ZoomScrollView::scheduleBounceEnd() {
  if (bounceTimer_) bounceTimer_->invalidate();
  bounceTimer_ = platform::Timer::schedule(kBounceSettleSeconds, false, weak_from_this(), [this] {
    bounceTimer_.reset();
    zoomDidEndBouncing();
  });
}

void ZoomScrollView::resetPlatformZoom() {
  resetting_ = true;
  ScrollView::setZoomScale(1);
  resetting_ = false;
}

void ZoomScrollView::zoomDidEndBouncing() {
  if (bounceTimer_) bounceTimer_->invalidate();
  bounceTimer_.reset();
  zoomingDidEnd_ = false;
  if (!wrapper_ || !realZoomView_) {
    wrapper_.reset();
    realZoomView_.reset();
    return;
  }
  const platform::Rect wrapped = wrapper_->frame();
  auto view = realZoomView_;
  view->removeFromSuperview();
  setTransformOn(*view);
  // The wrapper's centre, read before it is removed, keeps the content in place when the view
  // takes over. zoomScale_ already includes the pinch, so the view's own transform replaces the
  // wrapper's scaling.
  view->setCenter(wrapped.center());
  wrapper_->removeFromSuperview();
  wrapper_.reset();
  addSubview(view);
  // This comes after wrapper_ is cleared, so messages the reset may cause are not taken for a
  // pinch.
  resetPlatformZoom();
  if (auto d = realDelegate()) d->didEndZooming(*this, *view, zoomScale_);
  realZoomView_.reset();
}

void ZoomScrollView::didScroll(platform::ScrollView&) {
  if (wrapper_ && zoomingDidEnd_) scheduleBounceEnd();
  if (auto d = realDelegate()) d->didScroll(*this);
}

void ZoomScrollView::willBeginDragging(platform::ScrollView&) {
  if (auto d = realDelegate()) d->willBeginDragging(*this);
}

void ZoomScrollView::didEndDragging(platform::ScrollView&, bool willSettle) {
  if (auto d = realDelegate()) d->didEndDragging(*this, willSettle);
}

void ZoomScrollView::didEndScrollingAnimation(platform::ScrollView&) {
  if (auto d = realDelegate()) d->didEndScrollingAnimation(*this);
}

bool ZoomScrollView::handleDoubleTap(const platform::Touch& touch) {
  if (!zoomInOnDoubleTap_ && !zoomOutOnDoubleTap_) return false;
  // Zooming out goes first. With both options on, limits 1 to 4 and a zoom of 2, a double tap goes
  // to 1 and the next one to 4. The tap counts as handled even if the zoom is already at its
  // limit.
  if (zoomOutOnDoubleTap_ && !sameZoom(zoomScale_, realMinimum_)) {
    setZoomScale(realMinimum_, true);
  } else if (zoomInOnDoubleTap_ && !sameZoom(zoomScale_, realMaximum_)) {
    setZoomScale(realMaximum_, touch.locationInView(this), true);
  }
  return true;
}

void ZoomScrollView::touchesBegan(const platform::TouchSet& touches) {
  if (auto d = realDelegate()) {
    // Only this phase can clear the flag, and only by an answer of false; no answer leaves it as
    // it was. The later phases can only set it.
    if (auto taken = d->zoomScrollViewTouchesBegan(*this, touches)) ignoreSubsequentTouches_ = *taken;
  }
  if (ignoreSubsequentTouches_) return;
  if (touches.size() == 1 && touches[0]->tapCount() == 2 && handleDoubleTap(*touches[0])) return;
  ScrollView::touchesBegan(touches);
}

void ZoomScrollView::touchesMoved(const platform::TouchSet& touches) {
  if (auto d = realDelegate()) {
    if (d->zoomScrollViewTouchesMoved(*this, touches).value_or(false)) ignoreSubsequentTouches_ = true;
  }
  if (ignoreSubsequentTouches_) return;
  ScrollView::touchesMoved(touches);
}

void ZoomScrollView::touchesEnded(const platform::TouchSet& touches) {
  if (auto d = realDelegate()) {
    if (d->zoomScrollViewTouchesEnded(*this, touches).value_or(false)) ignoreSubsequentTouches_ = true;
  }
  if (ignoreSubsequentTouches_) return;
  ScrollView::touchesEnded(touches);
}

void ZoomScrollView::touchesCancelled(const platform::TouchSet& touches) {
  if (auto d = realDelegate()) {
    if (d->zoomScrollViewTouchesCancelled(*this, touches).value_or(false)) ignoreSubsequentTouches_ = true;
  }
  // A cancel is passed on even when the delegate took the touches, so the platform can drop any
  // tracking it had begun.
  ScrollView::touchesCancelled(touches);
}
