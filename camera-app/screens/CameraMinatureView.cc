/*
 * Draws one miniature tile and keeps its picture, selection look and overlays in step with a
 * camera. setCameraObject joins the two: it hooks the camera's miniatureView callback, starts the
 * refresh timer and brings the name, share icon, recording icon and status up to date. Pictures
 * enter through setImage, and updateViewStatus then chooses between the picture and the
 * no-connection overlay from lastImage_ and the connection status. Two notifications drive the
 * same helpers later, and cleanup lets go of camera, timer and observers.
 */
#include "camera-app/screens/CameraMinatureView.h"

#include <cmath>

#include "platform/Timer.h"
#include "camera-app/screens/LiveBridge.h"
#include "camera-app/state/CameraLook.h"
#include "camera-app/state/CameraObject.h"
#include "ui-common/UiStyle.h"
#include "platform/ui/Animation.h"

namespace {

std::optional<platform::Image> asset(const char* name) {
  return platform::Image::named(uicommon::UiStyle::assetsFolder(), name);
}

}  // namespace

// Tiles have to be made here: init calls shared_from_this, which works only once a shared_ptr owns
// the tile, so the constructor cannot do that work.
std::shared_ptr<CameraMinatureView> CameraMinatureView::create(std::weak_ptr<CameraViewNavigator> navigator,
                                                               const platform::Rect& frame) {
  auto tile = std::make_shared<CameraMinatureView>(std::move(navigator), frame);
  tile->init();
  return tile;
}

CameraMinatureView::CameraMinatureView(std::weak_ptr<CameraViewNavigator> navigator, const platform::Rect& frame)
    : View(frame), navigator_(std::move(navigator)) {}

CameraMinatureView::~CameraMinatureView() { cleanup(); }

void CameraMinatureView::init() {
  // The layout follows from the tile's width. At 130 the margin is floor(6.5) = 6, the picture is
  // 130 - 24 = 106 wide, and the label sits at y = 100 and is 15 high.
  const double t = bounds().size.width;
  const double m = std::floor(t / 20);
  margin_ = m;
  imgWidth_ = t - 4 * m;
  selectedBackground_ = std::make_shared<platform::ImageView>(platform::Rect(m, m, t - 2 * m, t - 2 * m));
  addSubview(selectedBackground_);
  // Not added as a subview yet; updateViewStatus does that once there is a picture to show.
  imageView_ = std::make_shared<platform::ImageView>(platform::Rect(2 * m, 2 * m, imgWidth_, imgWidth_ * 0.75 + m / 2));
  label_ = std::make_shared<platform::Label>(platform::Rect(2 * m, t - 5 * m, imgWidth_, 2.5 * m));
  label_->setTextAlignment(platform::TextAlignment::Center);
  label_->setBackgroundColor(platform::Color::clear());
  label_->setTextColor(platform::Color::lightGray());
  label_->setFont(CameraLook::shared().fontOfSize(14));
  addSubview(label_);
  setUserInteractionEnabled(true);

  recordingIndicatorView_ = std::make_shared<platform::ImageView>(platform::Rect(imgWidth_ - 3 * m, 0, 3 * m, 3 * m));
  recordingIndicatorView_->setImage(asset("record_icon_small.png"));
  noConnectionView_ = std::make_shared<platform::View>(imageView_->frame());
  noConnectionView_->setBackgroundColor(platform::Color::black());
  noConnectionView_->setOpaque(true);
  noConnectionConnectingView_ = std::make_shared<platform::ActivityIndicator>(platform::ActivityIndicatorStyle::WhiteLarge);
  noConnectionConnectingView_->setCenter(noConnectionView_->bounds().center());
  noConnectionConnectingView_->startAnimating();
  noConnectionView_->addSubview(noConnectionConnectingView_);
  // Left unattached: updateViewStatus puts either this or the spinner into the overlay, never
  // both.
  noConnectionFinalView_ = std::make_shared<platform::ImageView>(noConnectionView_->bounds());
  noConnectionFinalView_->setImage(asset("noconnection_miniature.png"));
  addSubview(noConnectionView_);

  shareView_ = std::make_shared<platform::ImageView>(platform::Rect(15, 15, 20, 20));
  if (auto share = asset("share.png")) {
    shareView_->setFrame({15, 15, double(share->width()), double(share->height())});
    shareView_->setImage(share);
  }
  shareView_->setHidden(true);
  addSubview(shareView_);

  if (auto nav = navigator()) center_ = nav->notifications();
  if (center_) {
    std::weak_ptr<CameraMinatureView> weak = std::static_pointer_cast<CameraMinatureView>(shared_from_this());
    // Picks out the notifications of this tile's camera by id. camera_ is read on delivery, so the
    // observers stay right when the tile is given another camera. The cast relies on both
    // notifications being sent by a CameraObject.
    auto mine = [weak](const platform::Notification& n) -> std::shared_ptr<CameraMinatureView> {
      auto self = weak.lock();
      if (!self || !self->camera_ || !n.sender) return nullptr;
      return static_cast<const CameraObject*>(n.sender)->cameraId() == self->camera_->cameraId() ? self : nullptr;
    };
    tokens_.push_back(center_->observe(kCameraConnectionStatusChanged, nullptr, weak,
                                       [mine](const platform::Notification& n) {
                                         if (auto self = mine(n)) self->updateViewStatus();
                                       }));
    tokens_.push_back(center_->observe(kVideoRecordingStatusChangeNotification, nullptr, weak,
                                       [mine](const platform::Notification& n) {
                                         if (auto self = mine(n)) self->showRecording(self->camera_->recordingStatus());
                                       }));
  }
}

void CameraMinatureView::setCameraObject(std::shared_ptr<CameraObject> camera) {
  camera_ = std::move(camera);
  if (!camera_) return;
  label_->setText(camera_->cameraname());
  shareView_->setHidden(!camera_->shared());
  std::weak_ptr<CameraMinatureView> weak = std::static_pointer_cast<CameraMinatureView>(shared_from_this());
  camera_->miniatureView = [weak](const platform::Image& image) {
    if (auto self = weak.lock()) self->setImage(image);
  };
  // The camera's last picture fills the tile until a fresh miniature comes. This runs before
  // showRecording, which places its icon from the picture's frame.
  if (camera_->lastImage()) setImage(camera_->lastImage());
  if (!selected_) getImage();
  // Stops the timer of an earlier call before it is replaced, so a tile never ticks twice per
  // period.
  if (timer_) timer_->invalidate();
  timer_ = platform::Timer::schedule(kRefreshSeconds, true, weak, [this] { refreshImage(); });
  showRecording(camera_->recordingStatus());
  updateViewStatus();
}

bool CameraMinatureView::refreshing() const { return timer_ && timer_->isValid(); }

void CameraMinatureView::getImage() {
  auto nav = navigator();
  if (!nav || !camera_) return;
  if (LiveBridge* bridge = nav->bridge()) bridge->getMiniatureForCamera(camera_);
}

void CameraMinatureView::refreshImage() {
  if (camera_ && !selected_) getImage();
}

void CameraMinatureView::setImage(std::optional<platform::Image> image) {
  // The width check also keeps the division below from dividing by zero.
  if (!image || image->width() == 0) return;
  lastImage_ = image;
  double height = imageView_->bounds().size.height;
  // Scales the height to the fixed width: a 320 x 240 picture in a 106 wide frame becomes 79.5
  // high.
  if (image->width() != imgWidth_) height = imgWidth_ / image->width() * image->height();
  const platform::Rect label = label_->frame();
  // Places the picture above the label. With the label's middle at 107.5 and a height of 79.5 this
  // gives 107.5 - 15 - 39.75 + 1 = 53.75, so the picture spans y = 14 to 93.5 and ends before the
  // label at 100.
  const double centreY = label.midY() - label.size.height - height / 2 - std::floor((79 - height) / 2);
  imageView_->setFrame({label.midX() - imgWidth_ / 2, centreY - height / 2, imgWidth_, height});
  imageView_->setImage(image);
  // A picture shows that the camera can be reached, so a status of 0 or below is raised to 1 and a
  // higher one is left alone.
  if (camera_ && camera_->connectionStatus() < 1) camera_->setConnectionStatus(1);
  updateViewStatus();
}

void CameraMinatureView::updateViewStatus() {
  // lastImage_ is never emptied again, so after its first picture a tile keeps showing pictures
  // whatever the connection status becomes. Before that, a negative status shows the final
  // no-connection image and any other status the spinner.
  if (lastImage_) {
    noConnectionView_->removeFromSuperview();
    if (!imageView_->superview()) addSubview(imageView_);
    bringSubviewToFront(imageView_.get());
  } else {
    imageView_->removeFromSuperview();
    noConnectionFinalView_->removeFromSuperview();
    noConnectionConnectingView_->removeFromSuperview();
    if (camera_ && camera_->connectionStatus() < 0) {
      noConnectionView_->addSubview(noConnectionFinalView_);
    } else {
      noConnectionView_->addSubview(noConnectionConnectingView_);
    }
    if (!noConnectionView_->superview()) addSubview(noConnectionView_);
  }
  // Done last because the picture has just been brought to the front and would cover both icons.
  if (recordingIndicatorView_->superview()) bringSubviewToFront(recordingIndicatorView_.get());
  bringSubviewToFront(shareView_.get());
}

void CameraMinatureView::showRecording(bool recording) {
  if (recording) {
    // The icon is placed only when it is added, so repeated calls while recording leave it where
    // it is. With the picture at (12, 14), 106 wide, and a margin of 6, it lands at x = 12 + 106 -
    // 18 = 100, y = 14.
    if (!recordingIndicatorView_->superview()) {
      // On the picture's top right corner, over the picture or the overlay.
      const platform::Rect picture = imageView_->frame();
      const double side = 3 * margin_;
      recordingIndicatorView_->setFrame({picture.origin.x + imgWidth_ - side, picture.origin.y, side, side});
      addSubview(recordingIndicatorView_);
    }
    // Keeps a repeated call from restarting the blink halfway through.
    if (!recordingIndicatorView_->animationForKey("animateOpacity")) {
      auto animation = platform::LayerAnimation::property("opacity", {1.0}, {0.0}, 1.0);
      animation->setRepeatCount(platform::LayerAnimation::kForever);
      recordingIndicatorView_->addAnimation("animateOpacity", animation);
    }
  } else {
    recordingIndicatorView_->removeAllAnimations();
    recordingIndicatorView_->removeFromSuperview();
  }
}

// Changes the look and the flag that getImage's callers test, but requests nothing itself: a tile
// that loses the selection keeps its last picture until the next timer tick.
void CameraMinatureView::setSelected(bool selected) {
  selected_ = selected;
  if (selected) {
    std::optional<platform::Image> background = asset("rounded_rect.png");
    selectedBackground_->setImage(background);
    selectedBackground_->setCapInsets({10, 10, 10, 10});
    selectedBackground_->setBackgroundColor(platform::Color::whiteLevel(0.3f));
  } else {
    selectedBackground_->setImage(std::nullopt);
    selectedBackground_->setBackgroundColor(platform::Color::clear());
    updateViewStatus();
  }
}

void CameraMinatureView::stopUpdates() {
  if (timer_) timer_->invalidate();
  timer_.reset();
}

// Can run more than once, since the strip calls it before dropping a tile and the destructor calls
// it again. For that reason it must not use shared_from_this. The callback left in the camera does
// no harm to a freed tile, as it holds only a weak reference.
void CameraMinatureView::cleanup() {
  if (center_) {
    for (auto token : tokens_) center_->remove(token);
  }
  tokens_.clear();
  camera_.reset();
  stopUpdates();
}

// Only passes the id on; the tile's own look changes when the strip calls setSelected.
void CameraMinatureView::touchesBegan(const platform::TouchSet&) {
  auto nav = navigator();
  if (nav && camera_) nav->selectCamera(camera_->cameraId());
}
