// A scroll view that keeps the true zoom of its content itself and rebases
// the platform's zoom after every gesture: during a pinch the platform
// scales a wrapper round the zoomed view; once the bounce settled the view
// leaves the wrapper and carries the scale transform of the true zoom, and
// the platform's limits become the true limits divided by it, so the next
// pinch starts again from 1. It also zooms in or out on a double tap.
//
// It is its own platform delegate; the user's delegate (setDelegate) hears
// the usual scroll view messages and may take the touches.
//
// Invariants: the true zoom stays within [minimumZoomScale,
// maximumZoomScale] and is never 0, so the rebased limits are always
// defined; a zoom asked for that is not above 0 is ignored, one outside the
// limits is clamped; a programmatic zoom in a frame without area does
// nothing. Main thread only.
#pragma once

#include <memory>
#include <optional>

#include "platform/ui/Responder.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ScrollViewDelegate.h"

namespace platform {
class Timer;
}

class ZoomScrollView;

// What the user of a ZoomScrollView may answer besides the scroll view
// messages. A touch method that answers true takes the touches: the scroll
// view ignores them until a later touch-down the delegate does not take;
// nothing means the delegate does not handle that phase.
class ZoomScrollViewDelegate : public platform::ScrollViewDelegate {
 public:
  virtual std::optional<bool> zoomScrollViewTouchesBegan(ZoomScrollView&, const platform::TouchSet&) {
    return std::nullopt;
  }
  virtual std::optional<bool> zoomScrollViewTouchesMoved(ZoomScrollView&, const platform::TouchSet&) {
    return std::nullopt;
  }
  virtual std::optional<bool> zoomScrollViewTouchesEnded(ZoomScrollView&, const platform::TouchSet&) {
    return std::nullopt;
  }
  virtual std::optional<bool> zoomScrollViewTouchesCancelled(ZoomScrollView&, const platform::TouchSet&) {
    return std::nullopt;
  }
};

class ZoomScrollView : public platform::ScrollView, public platform::ScrollViewDelegate {
 public:
  static constexpr double kTolerance = 1e-5;
  static constexpr double kBounceSettleSeconds = 0.1;
  static constexpr double kAnimationSeconds = 0.2;

  static std::shared_ptr<ZoomScrollView> create(const platform::Rect& frame);
  explicit ZoomScrollView(const platform::Rect& frame);
  ~ZoomScrollView() override;

  std::string kind() const override { return "ZoomScrollView"; }

  void setDelegate(std::weak_ptr<ZoomScrollViewDelegate> delegate) { realDelegate_ = std::move(delegate); }
  std::shared_ptr<ZoomScrollViewDelegate> realDelegate() const { return realDelegate_.lock(); }

  // The true values (the platform's own: platformZoomScale and friends).
  double zoomScale() const { return zoomScale_; }
  double minimumZoomScale() const { return realMinimum_; }
  double maximumZoomScale() const { return realMaximum_; }
  void setMinimumZoomScale(double scale);
  void setMaximumZoomScale(double scale);
  double platformZoomScale() const { return ScrollView::zoomScale(); }
  double platformMinimumZoomScale() const { return ScrollView::minimumZoomScale(); }
  double platformMaximumZoomScale() const { return ScrollView::maximumZoomScale(); }

  // Zooms about the centre of the frame, or about `centre` (a point in
  // this view), keeping the offset inside the content.
  void setZoomScale(double scale, bool animated = false);
  void setZoomScale(double scale, platform::Point centre, bool animated);

  bool zoomInOnDoubleTap() const { return zoomInOnDoubleTap_; }
  void setZoomInOnDoubleTap(bool on) { zoomInOnDoubleTap_ = on; }
  bool zoomOutOnDoubleTap() const { return zoomOutOnDoubleTap_; }
  void setZoomOutOnDoubleTap(bool on) { zoomOutOnDoubleTap_ = on; }

  // While a pinch's wrapper holds the zoomed view.
  bool isWrapping() const { return wrapper_ != nullptr; }
  bool ignoresSubsequentTouches() const { return ignoreSubsequentTouches_; }

  // Responder.
  void touchesBegan(const platform::TouchSet& touches) override;
  void touchesMoved(const platform::TouchSet& touches) override;
  void touchesEnded(const platform::TouchSet& touches) override;
  void touchesCancelled(const platform::TouchSet& touches) override;

  // ScrollViewDelegate (the platform's messages to this view).
  void didScroll(platform::ScrollView&) override;
  void willBeginDragging(platform::ScrollView&) override;
  void didEndDragging(platform::ScrollView&, bool willSettle) override;
  void didEndScrollingAnimation(platform::ScrollView&) override;
  std::shared_ptr<platform::View> viewForZooming(platform::ScrollView&) override;
  void didEndZooming(platform::ScrollView&, platform::View&, double scale) override;

 private:
  void setZoomScaleAndUpdateVirtualScales(double scale);
  void setTransformOn(platform::View& view) const;
  std::shared_ptr<platform::View> createWrapperForZoomingInsteadOfView(const std::shared_ptr<platform::View>& view);
  void zoomDidEndBouncing();
  void scheduleBounceEnd();
  void programmaticZoomDidStop(const std::shared_ptr<platform::View>& view);
  bool handleDoubleTap(const platform::Touch& touch);
  std::shared_ptr<platform::View> delegateZoomView();
  // The platform's zoom back to 1 without touching any view.
  void resetPlatformZoom();

  double zoomScale_ = 1;
  double realMinimum_ = 1;
  double realMaximum_ = 1;
  bool zoomInOnDoubleTap_ = false;
  bool zoomOutOnDoubleTap_ = false;
  std::weak_ptr<ZoomScrollViewDelegate> realDelegate_;
  std::shared_ptr<platform::View> realZoomView_;
  std::shared_ptr<platform::View> wrapper_;
  bool zoomingDidEnd_ = false;
  bool ignoreSubsequentTouches_ = false;
  bool resetting_ = false;
  std::shared_ptr<platform::Timer> bounceTimer_;
  std::shared_ptr<platform::Timer> animationTimer_;
};
