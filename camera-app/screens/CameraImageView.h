// One camera's picture inside a zoomable scroll view, in one of five roles
// fixed at construction: the portrait live picture, one camera in
// landscape, a tile of the landscape grid, and an event picture in portrait
// or landscape (not live, no camera). It is where the user drives a camera:
// a one-finger drag of more than 50 points sends a pan or tilt word, a
// finger held still 3 s sends "center", a tap under 0.5 s shows the badges
// (zoom, light, data counter, display mode, name) for 3 s. It shows the
// camera's state as overlays (recording, connecting, failed, no cameras)
// and keeps the zoom and offset in the camera's view preferences.
//
// Invariants (main thread):
// - Only an active view takes new pictures, and only its own camera's.
// - Each tracked touch sends at most one command; grid tiles and event
//   pictures send none, and grid tiles never zoom.
// - Its timers and observers hold it weakly: a freed view is never called.
#pragma once

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "camera-app/screens/ArrowsView.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/View.h"

namespace platform {
class Timer;
}
class CameraImageView;

// The picture: hands every touch to the view that owns it.
class MyImageView : public platform::ImageView {
 public:
  explicit MyImageView(const platform::Rect& frame) : ImageView(frame) {}
  std::string kind() const override { return "MyImageView"; }
  std::weak_ptr<CameraImageView> delegate;

  void touchesBegan(const platform::TouchSet& touches) override;
  void touchesMoved(const platform::TouchSet& touches) override;
  void touchesEnded(const platform::TouchSet& touches) override;
  void touchesCancelled(const platform::TouchSet& touches) override;
};

// The scroll view: the picture keeps one-finger touches (they become camera
// commands); a drag takes them over only in zoom mode.
class MyScrollView : public platform::ScrollView {
 public:
  explicit MyScrollView(const platform::Rect& frame) : ScrollView(frame) {}
  std::string kind() const override { return "MyScrollView"; }
  bool zoomMode() const { return zoomMode_; }
  void setZoomMode(bool on) { zoomMode_ = on; }
  bool touchesShouldCancelInContentView(platform::View&) override { return zoomMode_; }

 private:
  bool zoomMode_ = false;
};

class CameraImageView : public platform::View, public platform::ScrollViewDelegate {
 public:
  static constexpr double kDragPoints = 50;
  static constexpr double kStillPoints = 25;
  static constexpr double kHoldSeconds = 3.0;
  static constexpr double kLateMoveSeconds = 2.0;
  static constexpr double kTapSeconds = 0.5;
  static constexpr double kPopupSeconds = 3.0;
  static constexpr double kFadeSeconds = 0.5;
  static constexpr double kMaximumZoom = 4.0;

  static std::shared_ptr<CameraImageView> create(std::weak_ptr<CameraViewNavigator> navigator,
                                                 const platform::Rect& frame, bool landscape, bool live,
                                                 bool multiple);
  CameraImageView(std::weak_ptr<CameraViewNavigator> navigator, const platform::Rect& frame, bool landscape,
                  bool live, bool multiple);
  ~CameraImageView() override;
  std::string kind() const override { return "CameraImageView"; }

  bool landscapeMode() const { return landscapeMode_; }
  bool liveView() const { return liveView_; }
  bool multipleMode() const { return multipleMode_; }

  void setCameraObject(std::shared_ptr<CameraObject> camera);
  const std::shared_ptr<CameraObject>& cameraObject() const { return camera_; }
  bool active() const { return active_; }
  void setActive(bool active) { active_ = active; }

  // The camera's latest picture (or its tile's), and its recording badge.
  void setToLast();
  void requestImage();
  void stopVideo();
  // Drops the picture and the camera.
  void clear();
  // A picture of camera `cameraId` reached its camera object.
  void pictureArrived(uint32_t cameraId);
  // Stops its timers and observers for good (the screen is going).
  void stopUpdates();

  void showPopupView();
  void hidePopupView();
  void showCameraLabelAndDisplayModeButton();
  void hideCameraLabelAndDisplayModeButton();
  void updatePopupView();
  void updateViewStatus();
  void updateCameraNameLabel();
  void updateZoomScaleLabel();

  // The picture's touches; each answers whether it used them.
  bool viewTouchesBegan(const platform::TouchSet& touches);
  bool viewTouchesMoved(const platform::TouchSet& touches);
  bool viewTouchesEnded(const platform::TouchSet& touches);
  bool viewTouchesCancelled(const platform::TouchSet& touches);
  // Fingers on an overlay rather than on the picture.
  void touchesEnded(const platform::TouchSet& touches) override;

  // ScrollViewDelegate.
  std::shared_ptr<platform::View> viewForZooming(platform::ScrollView&) override;
  void didScroll(platform::ScrollView&) override;
  void didEndZooming(platform::ScrollView&, platform::View&, double scale) override;

  // Parts, for the screens above and for tests.
  const std::shared_ptr<MyScrollView>& scrollView() const { return scrollView_; }
  const std::shared_ptr<MyImageView>& imageView() const { return imageView_; }
  const std::shared_ptr<ArrowsView>& arrowsView() const { return arrowsView_; }
  const std::shared_ptr<platform::View>& contentView() const { return contentView_; }
  const std::shared_ptr<platform::Label>& zoomLevelLabel() const { return zoomLevelLabel_; }
  const std::shared_ptr<platform::ImageView>& zoomLevelBackground() const { return zoomLevelBackground_; }
  const std::shared_ptr<platform::Label>& dataCounterLarge() const { return dataCounterLarge_; }
  const std::shared_ptr<platform::Button>& displayModeButton() const { return displayModeButton_; }
  const std::shared_ptr<platform::ImageView>& displayModeButtonBackground() const {
    return displayModeButtonBackground_;
  }
  const std::shared_ptr<platform::ImageView>& cameraNameBackground() const { return cameraNameBackground_; }
  const std::shared_ptr<platform::Label>& cameraNameLabel() const { return cameraNameLabel_; }
  const std::shared_ptr<platform::ImageView>& recordingIndicatorView() const { return recordingIndicatorView_; }
  const std::shared_ptr<platform::View>& noConnectionView() const { return noConnectionView_; }
  const std::shared_ptr<platform::ActivityIndicator>& noConnectionConnectingView() const {
    return noConnectionConnectingView_;
  }
  const std::shared_ptr<platform::ImageView>& noConnectionFinalView() const { return noConnectionFinalView_; }
  const std::shared_ptr<platform::View>& noCamerasView() const { return noCamerasView_; }
  bool moveTracking() const { return moveTracking_; }
  // Whether the badge is in the view tree now.
  static bool onScreen(const std::shared_ptr<platform::View>& badge) { return badge && badge->superview(); }

 private:
  void init();
  std::shared_ptr<platform::ImageView> makeBadge(const platform::Rect& frame) const;
  bool fromMyCamera(const void* sender) const;
  void showRecordingIndicator(bool recording);
  void switchIllumination();
  void switchDisplayMode();
  void touchesTimeout();
  void endTracking();
  // The badges of the popup for this role, illumination when it applies.
  std::vector<std::shared_ptr<platform::View>> popupBadges(bool withIllumination) const;
  void fadeOut(const std::vector<std::shared_ptr<platform::View>>& badges);
  std::shared_ptr<CameraViewNavigator> navigator() const { return navigator_.lock(); }

  const std::weak_ptr<CameraViewNavigator> navigator_;
  const bool landscapeMode_, liveView_, multipleMode_;
  std::shared_ptr<CameraObject> camera_;
  bool active_ = false;

  std::shared_ptr<platform::View> contentView_;
  std::shared_ptr<MyScrollView> scrollView_;
  std::shared_ptr<MyImageView> imageView_;
  std::shared_ptr<ArrowsView> arrowsView_;
  std::shared_ptr<platform::ImageView> zoomLevelBackground_;
  std::shared_ptr<platform::Label> zoomLevelLabel_;
  std::shared_ptr<platform::ImageView> ledControlBackground_;
  std::shared_ptr<platform::Button> ledControlButton_;
  std::shared_ptr<platform::ImageView> dataCounterBackground_;
  std::shared_ptr<platform::Label> dataCounterLarge_;
  std::shared_ptr<platform::ImageView> displayModeButtonBackground_;
  std::shared_ptr<platform::Button> displayModeButton_;
  std::shared_ptr<platform::ImageView> cameraNameBackground_;
  std::shared_ptr<platform::Label> cameraNameLabel_;
  std::shared_ptr<platform::ImageView> recordingIndicatorView_;
  std::shared_ptr<platform::View> noConnectionView_;
  std::shared_ptr<platform::ActivityIndicator> noConnectionConnectingView_;
  std::shared_ptr<platform::ImageView> noConnectionFinalView_;
  std::shared_ptr<platform::View> noCamerasView_;

  std::shared_ptr<platform::Timer> hidePopupViewTimer_;
  std::shared_ptr<platform::Timer> timer_;  // the 3-s touch timer
  std::set<int> currentTouches_;            // fingers down on the picture
  bool moveTracking_ = false;
  platform::Point moveStartLocation_;
  double moveStartTimestamp_ = 0;
  std::vector<platform::NotificationCenter::Token> tokens_;
  std::shared_ptr<platform::NotificationCenter> center_;
};
