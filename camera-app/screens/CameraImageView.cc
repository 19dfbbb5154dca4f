/*
 * Shows one camera's picture in a zoomable scroll view, with fading badges, a recording mark, a
 * connection cover and arrows over it. One class serves portrait, full landscape and grid tiles:
 * the constructor's flags decide what init builds, so several members are null in some modes.
 * setCameraObject binds a camera and reads its state; pictureArrived and notifications matched by
 * camera id then keep the view current. Touches on the picture become camera moves, a tap or zoom
 * mode, and their handlers share moveTracking_, currentTouches_ and timer_.
 */
#include "camera-app/screens/CameraImageView.h"

#include <algorithm>
#include <cmath>

#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/Timer.h"
#include "camera-app/screens/LiveBridge.h"
#include "camera-app/screens/NoCamerasView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera-app/state/CameraLook.h"
#include "camera-app/state/CameraObject.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Animation.h"
#include "platform/ui/Touch.h"

namespace {

std::optional<platform::Image> asset(const char* name) {
  return platform::Image::named(uicommon::UiStyle::assetsFolder(), name);
}

std::shared_ptr<platform::Label> badgeLabel(const platform::Rect& frame, double fontSize,
                                            platform::TextAlignment alignment) {
  auto label = std::make_shared<platform::Label>(frame);
  label->setBackgroundColor(platform::Color::clear());
  label->setTextColor(platform::Color::white());
  label->setTextAlignment(alignment);
  label->setFont(CameraLook::shared().boldFontOfSize(fontSize));
  return label;
}

bool inside(const platform::Touch& touch, const std::shared_ptr<platform::View>& view) {
  // The touch is converted into the view's own coordinates, which is why it is compared with
  // bounds and not with the frame. A null view contains nothing.
  return view && view->bounds().contains(touch.locationInView(view.get()));
}

std::shared_ptr<platform::LayerAnimation> blinking() {
  auto animation = platform::LayerAnimation::property("opacity", {1.0}, {0.0}, 1.0);
  // Has no end of its own; showRecordingIndicator must take it off again.
  animation->setRepeatCount(platform::LayerAnimation::kForever);
  return animation;
}

}  // namespace

// ---- the picture and the scroll view ----

void MyImageView::touchesBegan(const platform::TouchSet& touches) {
  // The picture is what the finger hits, but the camera view decides. It owns this picture, so it
  // is held weakly here, and the handler's result is not used.
  if (auto d = delegate.lock()) d->viewTouchesBegan(touches);
}
void MyImageView::touchesMoved(const platform::TouchSet& touches) {
  if (auto d = delegate.lock()) d->viewTouchesMoved(touches);
}
void MyImageView::touchesEnded(const platform::TouchSet& touches) {
  if (auto d = delegate.lock()) d->viewTouchesEnded(touches);
}
void MyImageView::touchesCancelled(const platform::TouchSet& touches) {
  if (auto d = delegate.lock()) d->viewTouchesCancelled(touches);
}

// ---- construction ----

std::shared_ptr<CameraImageView> CameraImageView::create(std::weak_ptr<CameraViewNavigator> navigator,
                                                         const platform::Rect& frame, bool landscape, bool live,
                                                         bool multiple) {
  // Two steps, because init hands out shared_from_this, which does not work inside a constructor.
  auto view = std::make_shared<CameraImageView>(std::move(navigator), frame, landscape, live, multiple);
  view->init();
  return view;
}

CameraImageView::CameraImageView(std::weak_ptr<CameraViewNavigator> navigator, const platform::Rect& frame,
                                 bool landscape, bool live, bool multiple)
    : View(frame), navigator_(std::move(navigator)), landscapeMode_(landscape), liveView_(live), multipleMode_(multiple) {}

CameraImageView::~CameraImageView() { stopUpdates(); }

std::shared_ptr<platform::ImageView> CameraImageView::makeBadge(const platform::Rect& frame) const {
  auto badge = std::make_shared<platform::ImageView>(frame);
  badge->setImage(asset("rounded_background.png"));
  // The edges inside these insets are not stretched, so the rounded corners keep their shape when
  // updateCameraNameLabel widens a badge.
  badge->setCapInsets({10, 20, 10, 20});
  // Badges let touches through to the picture; viewTouchesBegan and touchesEnded test the buttons'
  // areas themselves.
  badge->setUserInteractionEnabled(false);
  return badge;
}

void CameraImageView::init() {
  const double w = bounds().size.width, h = bounds().size.height;
  const platform::Rect whole(0, 0, w, h);
  contentView_ = std::make_shared<platform::View>(whole);
  scrollView_ = std::make_shared<MyScrollView>(whole);
  // The scroll view reports scrolling and zooming to this object, which stores both in the camera.
  scrollView_->setDelegate(std::static_pointer_cast<platform::ScrollViewDelegate>(
      std::static_pointer_cast<CameraImageView>(shared_from_this())));
  scrollView_->setBounces(false);
  scrollView_->setMaximumZoomScale(kMaximumZoom);
  // The picture takes a finger at once, so a drag is measured from where
  // it went down; a second finger turns zoom mode on and the scroll view
  // takes both.
  scrollView_->setDelaysContentTouches(false);
  scrollView_->setCanCancelContentTouches(true);
  contentView_->addSubview(scrollView_);
  setUserInteractionEnabled(true);
  setMultipleTouchEnabled(true);
  setBackgroundColor(platform::Color::black());

  if (landscapeMode_) {
    imageView_ = std::make_shared<MyImageView>(whole);
    scrollView_->setContentSize({w, h});
    scrollView_->setMinimumZoomScale(1.0);
    if (multipleMode_) {
      imageView_->setContentMode(platform::ContentMode::AspectFill);
      // Maximum equals minimum, so a grid tile cannot be zoomed.
      scrollView_->setMaximumZoomScale(1.0);
    } else {
      imageView_->setContentMode(platform::ContentMode::AspectFit);
    }
  } else {
    scrollView_->setMinimumZoomScale(1.0);
    // In portrait the picture is 320 by 240 whatever frame the view was given.
    imageView_ = std::make_shared<MyImageView>(platform::Rect(0, 0, 320, 240));
    scrollView_->setContentSize({320, 240});
  }
  imageView_->setBackgroundColor(platform::Color::black());
  imageView_->delegate = std::static_pointer_cast<CameraImageView>(shared_from_this());
  imageView_->setUserInteractionEnabled(true);
  imageView_->setMultipleTouchEnabled(true);

  if (liveView_) {
    // Only made here; showRecordingIndicator puts it on the view while the camera records.
    recordingIndicatorView_ = std::make_shared<platform::ImageView>(platform::Rect(w - 40, 0, 40, 40));
    recordingIndicatorView_->setImage(asset("record_icon_large.png"));
    recordingIndicatorView_->setUserInteractionEnabled(false);
  }

  // Badges are built off screen and added by the popup methods. At h - 34 and 31 high this one
  // ends 3 points above the lower edge.
  zoomLevelBackground_ = makeBadge({3, h - 34, 66, 31});
  zoomLevelLabel_ = badgeLabel({10, 5, 55, 20}, 17, platform::TextAlignment::Left);
  zoomLevelBackground_->addSubview(zoomLevelLabel_);
  // Reads the scroll view's zoom and writes to the label, so both must exist by now.
  updateZoomScaleLabel();

  ledControlBackground_ = makeBadge({3, 3, 36, 48});
  ledControlButton_ = std::make_shared<platform::Button>(platform::ButtonType::Custom, platform::Rect(3, 3, 36, 43));
  ledControlButton_->setImage(asset("illumination_off.png"));
  ledControlButton_->setAccessibilityLabel(cameraText("Light"));
  ledControlBackground_->addSubview(ledControlButton_);

  if (landscapeMode_) {
    displayModeButtonBackground_ = makeBadge({w - 39, h - 39, 36, 36});
    displayModeButton_ =
        std::make_shared<platform::Button>(platform::ButtonType::Custom, platform::Rect(3, 3, 30, 30));
    displayModeButton_->setImage(asset(multipleMode_ ? "full.png" : "small.png"));
    // Named by the mode it switches to.
    displayModeButton_->setAccessibilityLabel(cameraText(multipleMode_ ? "One_camera" : "All_cameras"));
    displayModeButtonBackground_->addSubview(displayModeButton_);
    if (multipleMode_) {
      cameraNameBackground_ = makeBadge({3, 3, 66, 24});
      cameraNameLabel_ = badgeLabel({10, 1, 55, 17}, 14, platform::TextAlignment::Left);
    } else {
      cameraNameBackground_ = makeBadge({3, 3, 66, 31});
      cameraNameLabel_ = badgeLabel({10, 5, 55, 20}, 17, platform::TextAlignment::Left);
    }
    cameraNameBackground_->addSubview(cameraNameLabel_);
  }

  if (liveView_) {
    // Exists only in the live full landscape view; popupBadges and pictureArrived test for null.
    if (landscapeMode_ && !multipleMode_) {
      dataCounterBackground_ = makeBadge({w - 104, 3, 101, 31});
      dataCounterLarge_ = badgeLabel({5, 5, 90, 20}, 17, platform::TextAlignment::Right);
      dataCounterBackground_->addSubview(dataCounterLarge_);
    }
    // Centred: in a 320 by 240 frame it sits at 80, 40. It is added after the scroll view and so
    // lies above the picture.
    arrowsView_ = std::make_shared<ArrowsView>(platform::Rect((w - 160) / 2, (h - 160) / 2, 160, 160));
    contentView_->addSubview(arrowsView_);
    // Kept so that stopUpdates can remove the tokens without asking the navigator, which may be
    // gone by then.
    if (auto nav = navigator()) center_ = nav->notifications();
    if (center_) {
      std::weak_ptr<CameraImageView> weak = std::static_pointer_cast<CameraImageView>(shared_from_this());
      // The camera is compared when a notification arrives and not when observing starts, because
      // setCameraObject can change camera_ later.
      auto on = [&](const char* name, void (CameraImageView::*handler)()) {
        tokens_.push_back(center_->observe(name, nullptr, weak, [weak, handler](const platform::Notification& n) {
          auto self = weak.lock();
          if (self && self->fromMyCamera(n.sender)) ((*self).*handler)();
        }));
      };
      // setToLast renews the recording mark along with the picture, so it serves for a change of
      // recording too.
      on(kVideoRecordingStatusChangeNotification, &CameraImageView::setToLast);
      on(kCameraConnectionStatusChanged, &CameraImageView::updateViewStatus);
      on(kCameraIlluminationSwitched, &CameraImageView::updatePopupView);
      on(kCameraSettingsGotDetails, &CameraImageView::updatePopupView);
    }
  }

  scrollView_->addSubview(imageView_);
  // The content goes in before the connection cover, which therefore lies over it until
  // updateViewStatus takes it away.
  addSubview(contentView_);

  if (liveView_) {
    noConnectionView_ = std::make_shared<platform::View>(scrollView_->frame());
    noConnectionView_->setBackgroundColor(platform::Color::black());
    noConnectionView_->setOpaque(true);
    noConnectionConnectingView_ = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::WhiteLarge);
    // The cover starts with the spinner, so a new live view shows connecting until a camera's
    // status is known.
    noConnectionConnectingView_->setCenter({w / 2, h / 2});
    noConnectionConnectingView_->startAnimating();
    noConnectionView_->addSubview(noConnectionConnectingView_);
    noConnectionFinalView_ = std::make_shared<platform::ImageView>(platform::Rect((w - 320) / 2, (h - 240) / 2, 320, 240));
    noConnectionFinalView_->setImage(asset("noconnection_portrait.png"));
    addSubview(noConnectionView_);
  }

  // Kept aside; setCameraObject adds it when there is no camera and updateViewStatus removes it
  // once there is one.
  noCamerasView_ = makeNoCamerasView(scrollView_->frame());
}

// Ends everything that could call back later: observers and both timers. The pointers and tokens
// are emptied, so the destructor can call it again after an explicit call.
void CameraImageView::stopUpdates() {
  if (center_) {
    for (auto token : tokens_) center_->remove(token);
  }
  tokens_.clear();
  if (timer_) timer_->invalidate();
  timer_.reset();
  if (hidePopupViewTimer_) hidePopupViewTimer_->invalidate();
  hidePopupViewTimer_.reset();
}

bool CameraImageView::fromMyCamera(const void* sender) const {
  if (!camera_ || !sender) return false;
  // The sender must be a CameraObject, as the cast checks nothing. Ids are compared, so another
  // object for the same camera matches too.
  return static_cast<const CameraObject*>(sender)->cameraId() == camera_->cameraId();
}

// ---- camera, pictures and state ----

void CameraImageView::setCameraObject(std::shared_ptr<CameraObject> camera) {
  // Null is allowed and means no camera: the notice covers the view and the rest is skipped.
  camera_ = std::move(camera);
  if (!camera_) {
    platform::Log::write("CameraImageView: no cameras");
    addSubview(noCamerasView_);
    return;
  }
  if (landscapeMode_) updateCameraNameLabel();
  // A grid tile asks with false, as portrait does. It does not write zoom or offset back, since
  // didScroll and didEndZooming return early for tiles.
  const bool ownLandscape = landscapeMode_ && !multipleMode_;
  // Both read before either is applied: applying the zoom moves the offset,
  // which the camera would store.
  const double zoom = camera_->getZoomScaleInLansdscape(ownLandscape);
  const CameraObject::Point offset = camera_->getContentOffsetInLansdscape(ownLandscape);
  // Zoom goes before the offset, which only fits the enlarged content: a 320-wide picture in a
  // 320-wide view has no room to scroll at 1, but 320 points of it at 2.
  scrollView_->setZoomScale(zoom);
  scrollView_->setContentOffset({offset.x, offset.y});
  if (landscapeMode_) {
    imageView_->setContentMode(multipleMode_ ? platform::ContentMode::AspectFill : platform::ContentMode::AspectFit);
  }
  updateZoomScaleLabel();
  setToLast();
  updateViewStatus();
  updatePopupView();
}

void CameraImageView::setToLast() {
  // Stays empty for a view that is not live or has no camera, which clears the picture.
  std::optional<platform::Image> picture;
  if (liveView_ && camera_) {
    picture = camera_->lastImage();
    showRecordingIndicator(camera_->recordingStatus());
  }
  imageView_->setImage(picture);
}

void CameraImageView::requestImage() {
  auto nav = navigator();
  if (!nav || !camera_) return;
  if (LiveBridge* bridge = nav->bridge()) bridge->requestImage(camera_, landscapeMode_);
}

void CameraImageView::stopVideo() {
  auto nav = navigator();
  if (!nav || !camera_) return;
  if (LiveBridge* bridge = nav->bridge()) bridge->stopVideo(camera_);
}

void CameraImageView::clear() {
  // With camera_ gone as well, pictureArrived and fromMyCamera turn away whatever still comes for
  // the old camera.
  imageView_->setImage(std::nullopt);
  camera_.reset();
}

void CameraImageView::pictureArrived(uint32_t cameraId) {
  // Done before the camera test, since the counter covers all cameras: 2560 KB read as 2.5 MB,
  // whichever camera sent the picture.
  if (dataCounterLarge_) {
    if (auto nav = navigator()) {
      dataCounterLarge_->setText(platform::format("%5.1f MB", {nav->sessionKBytesCounterAll() / 1024.0}));
    }
  }
  // An inactive view skips the picture; setToLast can fetch the camera's last one later.
  if (!active_ || !camera_ || camera_->cameraId() != cameraId) return;
  imageView_->setImage(camera_->lastImage());
}

void CameraImageView::showRecordingIndicator(bool recording) {
  if (!recordingIndicatorView_) return;
  if (recording) {
    if (!recordingIndicatorView_->superview()) contentView_->addSubview(recordingIndicatorView_);
    // The mark and its blinking are added only when absent, so repeated calls while recording do
    // not restart the blink.
    if (!recordingIndicatorView_->animationForKey("animateOpacity"))
      recordingIndicatorView_->addAnimation("animateOpacity", blinking());
  } else {
    recordingIndicatorView_->removeAllAnimations();
    recordingIndicatorView_->removeFromSuperview();
  }
}

void CameraImageView::updateViewStatus() {
  if (!camera_) return;
  // Done before the live test, because a camera is bound now and the notice must go in views that
  // are not live too.
  noCamerasView_->removeFromSuperview();
  if (!liveView_) return;
  const int status = camera_->connectionStatus();
  // Below zero the cover shows the final picture, at zero the spinner. Both are taken off first so
  // that just one is on it.
  if (status < 1) {
    noConnectionFinalView_->removeFromSuperview();
    noConnectionConnectingView_->removeFromSuperview();
    if (status < 0) {
      platform::Log::write("CameraImageView:no connection final");
      noConnectionView_->addSubview(noConnectionFinalView_);
    } else {
      platform::Log::write("CameraImageView:no connection connecting");
      noConnectionView_->addSubview(noConnectionConnectingView_);
    }
    addSubview(noConnectionView_);
    return;
  }
  noConnectionView_->removeFromSuperview();
  bringSubviewToFront(contentView_.get());
  // At 1 the picture is visible with the spinner over it; from 2 on the spinner goes. The same
  // spinner serves here and on the cover.
  if (status == 1) {
    contentView_->addSubview(noConnectionConnectingView_);
  } else {
    noConnectionConnectingView_->removeFromSuperview();
  }
  showRecordingIndicator(camera_->recordingStatus());
}

void CameraImageView::updateZoomScaleLabel() {
  // A zoom of 1.5 reads "x 1.50".
  zoomLevelLabel_->setText(platform::format("x %1.2f", {scrollView_->zoomScale()}));
}

void CameraImageView::updateCameraNameLabel() {
  if (!cameraNameLabel_ || !camera_) return;
  cameraNameLabel_->setText(camera_->cameraname());
  // Gives the text its natural width, which the steps below start from; a width left from a
  // shorter name would be wrong.
  cameraNameLabel_->sizeToFit();
  const double labelWidth = cameraNameLabel_->bounds().size.width;
  // In a 480-wide view a 100-wide name gets a 120-wide badge at x 180. A 500-wide name is held to
  // 470, and its label is cut to 450 with the tail truncated.
  const double width = std::min(labelWidth + 20, contentView_->bounds().size.width - 10);
  platform::Rect badge = cameraNameBackground_->frame();
  badge.size.width = width;
  badge.origin.x = (contentView_->bounds().size.width - width) / 2;
  cameraNameBackground_->setFrame(badge);
  platform::Rect label = cameraNameLabel_->frame();
  if (width < labelWidth) {
    cameraNameLabel_->setLineBreakMode(platform::LineBreakMode::TailTruncation);
    label.size.width = width - 20;
  }
  cameraNameLabel_->setFrame(label);
}

// ---- popup ----

std::vector<std::shared_ptr<platform::View>> CameraImageView::popupBadges(bool withIllumination) const {
  // The badges that make up the popup in this mode. The light is left to the caller, since showing
  // depends on the camera and hiding does not.
  std::vector<std::shared_ptr<platform::View>> badges{zoomLevelBackground_};
  if (withIllumination) badges.push_back(ledControlBackground_);
  if (landscapeMode_) {
    if (dataCounterBackground_) badges.push_back(dataCounterBackground_);
    badges.push_back(displayModeButtonBackground_);
    badges.push_back(cameraNameBackground_);
  }
  return badges;
}

void CameraImageView::showPopupView() {
  // Grid tiles have a smaller popup of their own, showCameraLabelAndDisplayModeButton.
  if (multipleMode_) return;
  const bool light = camera_ && camera_->connectionStatus() == 2 && camera_->illuminationEnabled();
  for (const auto& badge : popupBadges(light)) {
    // Stops a fade-out that may still run. Only a badge not on screen starts from alpha 0; one
    // half faded goes on from where it is.
    badge->removeAllAnimations();
    if (!badge->superview()) {
      contentView_->addSubview(badge);
      badge->setAlpha(0);
    }
    platform::Animation::fadeTo(*badge, 1, kFadeSeconds);
  }
  // Each showing starts the time anew, so an older timer must not hide the badges early.
  if (hidePopupViewTimer_) hidePopupViewTimer_->invalidate();
  hidePopupViewTimer_ = platform::Timer::schedule(kPopupSeconds, false, weak_from_this(), [this] { hidePopupView(); });
}

void CameraImageView::fadeOut(const std::vector<std::shared_ptr<platform::View>>& badges) {
  for (const auto& badge : badges) {
    if (!badge->superview()) continue;
    std::weak_ptr<platform::View> weakBadge = badge;
    std::weak_ptr<platform::View> weakSelf = weak_from_this();
    // Both pointers are weak, as the view may go during the fade. The badge's alpha decides, not
    // the flag passed in.
    platform::Animation::fadeTo(*badge, 0, kFadeSeconds, [weakBadge, weakSelf](bool) {
      auto b = weakBadge.lock();
      // A badge shown again meanwhile stays.
      if (b && weakSelf.lock() && b->alpha() < 0.01) b->removeFromSuperview();
    });
  }
}

void CameraImageView::hidePopupView() {
  if (hidePopupViewTimer_) hidePopupViewTimer_->invalidate();
  hidePopupViewTimer_.reset();
  if (multipleMode_) {
    hideCameraLabelAndDisplayModeButton();
    return;
  }
  // Asks for the light badge even if the camera's light has since become unavailable; fadeOut
  // passes over badges that are not on screen.
  fadeOut(popupBadges(true));
}

void CameraImageView::showCameraLabelAndDisplayModeButton() {
  if (!displayModeButtonBackground_) return;
  if (!displayModeButton_->superview()) displayModeButtonBackground_->addSubview(displayModeButton_);
  for (const auto& badge : {std::shared_ptr<platform::View>(cameraNameBackground_),
                            std::shared_ptr<platform::View>(displayModeButtonBackground_)}) {
    badge->removeAllAnimations();
    if (!badge->superview()) {
      // Added to this view and not to contentView_, so a tile's badges are not underneath the
      // connection cover when it is up.
      addSubview(badge);
      badge->setAlpha(0);
    }
    platform::Animation::fadeTo(*badge, 1, kFadeSeconds);
  }
  if (hidePopupViewTimer_) hidePopupViewTimer_->invalidate();
  // Uses the same timer as the full popup, so only one hiding is ever due. For a tile,
  // updatePopupView reads a set timer as a sign that the badges are showing.
  hidePopupViewTimer_ = platform::Timer::schedule(kPopupSeconds, false, weak_from_this(),
                                                  [this] { hideCameraLabelAndDisplayModeButton(); });
}

void CameraImageView::hideCameraLabelAndDisplayModeButton() {
  if (hidePopupViewTimer_) hidePopupViewTimer_->invalidate();
  hidePopupViewTimer_.reset();
  if (!displayModeButtonBackground_) return;
  fadeOut({cameraNameBackground_, displayModeButtonBackground_});
}

void CameraImageView::updatePopupView() {
  if (camera_ && camera_->illuminationEnabled()) {
    ledControlButton_->setImage(asset(camera_->illuminationOn() ? "illumination_on.png" : "illumination_off.png"));
    // The light badge joins only a popup that is already up, for which the zoom badge stands, as
    // it is part of each one.
    if (onScreen(zoomLevelBackground_) && !ledControlBackground_->superview()) {
      contentView_->addSubview(ledControlBackground_);
    }
  } else {
    ledControlBackground_->removeFromSuperview();
  }
  if (!landscapeMode_ && dataCounterBackground_) dataCounterBackground_->removeFromSuperview();
  // A grid tile shows its mode badge only on a touch of the grid.
  if (displayModeButtonBackground_ && multipleMode_ && !hidePopupViewTimer_) {
    displayModeButtonBackground_->removeFromSuperview();
  }
}

void CameraImageView::switchIllumination() {
  // The icon is not changed here; updatePopupView does that when the camera's
  // kCameraIlluminationSwitched arrives.
  if (camera_) camera_->switchIllumination();
}

void CameraImageView::switchDisplayMode() {
  // Asks for the opposite of the present mode: a tile passes false for one camera, the full view
  // true for the grid.
  if (auto nav = navigator()) nav->switchLandscapeDisplayMode(!multipleMode_, camera_);
}

// ---- touches ----

bool CameraImageView::viewTouchesBegan(const platform::TouchSet& touches) {
  if (!camera_) return false;
  for (const auto& touch : touches) {
    // Badges take no touches, so their buttons are tested here. A press on the light goes on to
    // the tracking below, while a mode switch returns before the finger is recorded.
    if (onScreen(ledControlBackground_) && inside(*touch, ledControlButton_)) switchIllumination();
    if (displayModeButtonBackground_ && onScreen(displayModeButtonBackground_) && inside(*touch, displayModeButton_)) {
      switchDisplayMode();
      return true;
    }
  }
  platform::Log::write(platform::format("TouchesBegan: Current touches count: %d touches count: %d",
                                        {static_cast<int>(currentTouches_.size()), static_cast<int>(touches.size())}));
  for (const auto& touch : touches) currentTouches_.insert(touch->finger());
  // A first finger starts a drag; a second makes the set 2 and goes on to zoom mode. With zoom
  // mode on, one remaining finger does not start a drag.
  if (currentTouches_.size() < 2 && !scrollView_->zoomMode()) {
    if (!liveView_ || multipleMode_ || moveTracking_) return false;
    const auto& touch = touches.front();
    moveStartLocation_ = touch->locationInView(this);
    moveStartTimestamp_ = touch->timestamp();
    moveTracking_ = true;
    if (timer_) timer_->invalidate();
    // Fires when the finger neither moves nor lifts in time; touchesTimeout then centres the
    // camera.
    timer_ = platform::Timer::schedule(kHoldSeconds, false, weak_from_this(), [this] { touchesTimeout(); });
    if (camera_->connectionStatus() == 2) {
      if (camera_->panEnabled()) arrowsView_->showPanArrows();
      if (camera_->tiltEnabled()) arrowsView_->showTiltArrows();
    }
    return true;
  }
  // A second finger calls off the drag, so the start of a pinch sends no pan or tilt.
  endTracking();
  if (arrowsView_) arrowsView_->hideAll();
  scrollView_->setZoomMode(true);
  return false;
}

void CameraImageView::endTracking() {
  moveTracking_ = false;
  if (timer_) timer_->invalidate();
  timer_.reset();
}

bool CameraImageView::viewTouchesMoved(const platform::TouchSet& touches) {
  if (scrollView_->zoomMode() || !liveView_) return false;
  // A move ends the hold timer. A finger that is nearly still is caught by the last branch below,
  // by its timestamps.
  if (timer_) timer_->invalidate();
  if (!moveTracking_ || touches.empty() || !camera_) return true;
  const auto& touch = touches.front();
  const platform::Point p = touch->locationInView(this);
  const double dx = p.x - moveStartLocation_.x, dy = p.y - moveStartLocation_.y;
  // The picture follows the finger: from x 200 to 120 dx is -80, and once past kDragPoints the
  // camera turns right. Pan is tested before tilt, so a diagonal drag beyond both limits pans.
  if (camera_->panEnabled() && dx < -kDragPoints) {
    arrowsView_->showDirection(ArrowsView::kRight);
    camera_->ptMoveRight();
  } else if (camera_->panEnabled() && dx > kDragPoints) {
    arrowsView_->showDirection(ArrowsView::kLeft);
    camera_->ptMoveLeft();
  } else if (camera_->tiltEnabled() && dy < -kDragPoints) {
    arrowsView_->showDirection(ArrowsView::kDown);
    camera_->ptMoveDown();
  } else if (camera_->tiltEnabled() && dy > kDragPoints) {
    arrowsView_->showDirection(ArrowsView::kUp);
    camera_->ptMoveUp();
  } else if (camera_->homeEnabled() && std::fabs(dx) < kStillPoints && std::fabs(dy) < kStillPoints &&
             touch->timestamp() - moveStartTimestamp_ > kLateMoveSeconds) {
    camera_->ptCenter();
  } else {
    // Neither far enough nor late enough yet; tracking goes on with the next move.
    return true;
  }
  // One drag sends one command: with moveTracking_ off, further moves do nothing until a new touch
  // begins.
  endTracking();
  return true;
}

bool CameraImageView::viewTouchesEnded(const platform::TouchSet& touches) {
  if (multipleMode_) {
    if (auto page = superview()) {
      // The grid is two levels up, the tile's page being in between; it receives the touch as if
      // it had been hit itself.
      if (auto grid = page->superview()) grid->touchesEnded(touches);
    }
  } else if (liveView_) {
    if (arrowsView_) arrowsView_->hideAll();
    if (moveTracking_ && camera_) {
      // A quick lift counts as a tap only while tracking is on, so a fast swipe that already moved
      // the camera opens no popup.
      if (!touches.empty() && touches.front()->timestamp() - moveStartTimestamp_ < kTapSeconds) {
        showPopupView();
        auto nav = navigator();
        // A camera with still pictures also fetches a fresh one on a tap.
        if (camera_->stillPictures() && nav && nav->bridge()) nav->bridge()->getSingleImage(camera_);
      }
    }
    endTracking();
  }
  for (const auto& touch : touches) currentTouches_.erase(touch->finger());
  // Zoom mode lasts until the last finger is up; lifting one of two keeps it.
  if (currentTouches_.empty()) scrollView_->setZoomMode(false);
  return true;
}

bool CameraImageView::viewTouchesCancelled(const platform::TouchSet&) {
  if (liveView_ && moveTracking_) {
    if (arrowsView_) arrowsView_->hideAll();
    endTracking();
  }
  // Forgets all fingers, not just those passed in, and treats the touch as neither a tap nor a
  // command.
  currentTouches_.clear();
  scrollView_->setZoomMode(false);
  return false;
}

void CameraImageView::touchesTimeout() {
  if (!liveView_) return;
  if (arrowsView_) arrowsView_->hideAll();
  if (moveTracking_ && camera_) {
    camera_->ptCenter();
    // The hold has had its effect, so lifting the finger afterwards is not taken for a tap.
    moveTracking_ = false;
  }
  timer_.reset();
}

// Receives touches that land on this view and not on the picture, such as beside it or on the
// cover, so the mode button has to be tested here again.
void CameraImageView::touchesEnded(const platform::TouchSet& touches) {
  if (!landscapeMode_) return;
  for (const auto& touch : touches) {
    if (onScreen(displayModeButtonBackground_) && inside(*touch, displayModeButton_)) {
      if (multipleMode_) {
        // The badges are hidden by the method that belongs to the mode, and before the switch,
        // which may replace this view.
        hideCameraLabelAndDisplayModeButton();
      } else {
        hidePopupView();
      }
      switchDisplayMode();
      return;
    }
  }
  if (multipleMode_) {
    if (auto page = superview()) {
      if (auto grid = page->superview()) grid->touchesEnded(touches);
    }
  }
}

// ---- zoom ----

std::shared_ptr<platform::View> CameraImageView::viewForZooming(platform::ScrollView&) {
  // A tile offers nothing to zoom.
  if (multipleMode_) return nullptr;
  return imageView_;
}

void CameraImageView::didScroll(platform::ScrollView& scroll) {
  // Tiles are excluded so that their layout does not overwrite the offset kept for the single
  // view.
  if (!liveView_ || multipleMode_ || !camera_) return;
  const platform::Point offset = scroll.contentOffset();
  camera_->setContentOffset({offset.x, offset.y}, landscapeMode_);
}

void CameraImageView::didEndZooming(platform::ScrollView& scroll, platform::View& view, double scale) {
  if (multipleMode_) return;
  updateZoomScaleLabel();
  const platform::Size picture = view.frame().size, shown = scroll.bounds().size;
  platform::Point offset = scroll.contentOffset();
  // With a 640-wide picture in a 320-wide view an offset of 350 becomes 320 and -10 becomes 0. If
  // the picture is narrower than the view the limit is negative, and the outer max gives 0.
  offset.x = std::max(0.0, std::min(offset.x, picture.width - shown.width));
  offset.y = std::max(0.0, std::min(offset.y, picture.height - shown.height));
  if (offset != scroll.contentOffset()) scroll.setContentOffset(offset, true);
  // Stored under the present orientation, where setCameraObject finds it for the next view of this
  // camera.
  if (liveView_ && camera_) camera_->setZoomScale(scale, landscapeMode_);
}
