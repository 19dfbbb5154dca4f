// The camera application's main screen: the current camera's live picture
// and, by the device orientation and the landscape display mode, which
// picture views are on screen and which cameras the client streams. In
// portrait: the picture, the miniature strip and the toolbar; in landscape
// over the whole window either one camera or the paged grid. Its bar shows
// the session's data used (opens the usage screen), the camera's name and
// "Settings".
//
// The delegate makes a new screen each time it shows it and calls in with
// the camera client's events (cameraReady, pictureArrived, setMiniature)
// and the user's choices (changeCameraObject, changeLandscapeMode).
//
// Invariants (main thread):
// - Exactly one of the portrait view, the single landscape view and the
//   grid is active while the screen is visible.
// - Another camera's stream is stopped before the new one is requested.
// - After unload (or once freed) nothing of the screen runs: no usage
//   timer, no tile timer, no observer; later calls from the delegate do
//   nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "platform/Image.h"
#include "platform/NotificationCenter.h"
#include "camera-app/screens/CameraControlBarView.h"
#include "camera-app/screens/CameraImageView.h"
#include "camera-app/screens/CameraLandscapeMultipleView.h"
#include "camera-app/screens/CameraScreen.h"
#include "camera-app/screens/CameraSelectionView.h"
#include "camera-app/screens/CameraViewNavigator.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ViewController.h"

namespace platform {
class Timer;
}

class CameraView : public platform::ViewController, public CameraScreen {
 public:
  static constexpr double kUsageSeconds = 1.0;
  static constexpr double kTransitionSeconds = 0.5;

  static std::shared_ptr<CameraView> create(std::weak_ptr<CameraViewNavigator> navigator);
  explicit CameraView(std::weak_ptr<CameraViewNavigator> navigator);
  ~CameraView() override;
  std::string kind() const override { return "CameraView"; }

  // Device orientations 3 and 4 are landscape; every other value portrait.
  static bool isLandscape(int orientation) { return orientation == 3 || orientation == 4; }

  // The delegate's calls.
  void cameraReady(const std::shared_ptr<CameraObject>& camera);
  void pictureArrived(uint32_t cameraId);
  // CameraScreen.
  std::shared_ptr<platform::ViewController> controller() override { return shared_from_this(); }
  void pictureArrived(const std::shared_ptr<CameraObject>& camera) override;
  void setMiniature(std::optional<platform::Image> image, uint32_t cameraId);
  void changeCameraObject(const std::shared_ptr<CameraObject>& camera) override;
  void changeLandscapeMode(bool multiple, const std::shared_ptr<CameraObject>& camera) override;
  void reload() override;
  void unload() override;
  bool unloaded() const { return unloaded_; }
  // The usage timer runs from creation until unload.
  bool usageTimerRunning() const;
  void orientationDidChange(int orientation);
  void showLandscapeView(bool multiple, int orientation);
  void applicationActive();
  void applicationInactive();

  void updateUsage();
  void leftButtonPressed();
  void editButtonPressed();

  // ViewController.
  void loadView() override;
  void viewWillAppear(bool animated) override;
  void viewDidDisappear(bool animated) override;
  void willRotateToInterfaceOrientation(platform::InterfaceOrientation orientation, double duration) override;
  bool shouldAutorotateToInterfaceOrientation(platform::InterfaceOrientation) override { return true; }

  int orientation() const { return orientation_; }
  const std::shared_ptr<CameraObject>& cameraObject() const { return camera_; }
  const std::shared_ptr<CameraImageView>& portraitView() const { return portraitView_; }
  const std::shared_ptr<CameraImageView>& singleLandscapeView() const { return singleLandscapeView_; }
  const std::shared_ptr<CameraLandscapeMultipleView>& multipleLandscapeView() const { return multipleLandscapeView_; }
  const std::shared_ptr<CameraSelectionView>& cameraSelectionView() const { return cameraSelectionView_; }
  const std::shared_ptr<CameraControlBarView>& cameraControlBarView() const { return cameraControlBarView_; }
  const std::shared_ptr<platform::BarButtonItem>& leftButton() const { return leftButton_; }

 private:
  std::shared_ptr<CameraViewNavigator> navigator() const { return navigator_.lock(); }
  LiveBridge* bridge() const;
  bool landscape() const { return isLandscape(orientation_); }
  bool multiple() const;
  bool gridActive() const { return multipleLandscapeView_ && multipleLandscapeView_->active(); }
  void setCamera(const std::shared_ptr<CameraObject>& camera);
  void applyRotation(int orientation);
  void stopShown();
  void requestShown();
  void transition();
  void startUsageTimer();

  const std::weak_ptr<CameraViewNavigator> navigator_;
  std::shared_ptr<CameraObject> camera_;
  std::shared_ptr<platform::BarButtonItem> leftButton_;
  std::shared_ptr<platform::BarButtonItem> rightButton_;
  std::shared_ptr<CameraSelectionView> cameraSelectionView_;
  std::shared_ptr<CameraControlBarView> cameraControlBarView_;
  std::shared_ptr<CameraImageView> portraitView_;
  std::shared_ptr<CameraImageView> singleLandscapeView_;
  std::shared_ptr<CameraLandscapeMultipleView> multipleLandscapeView_;
  std::shared_ptr<platform::Timer> usageTimer_;
  std::vector<platform::NotificationCenter::Token> appTokens_;
  int orientation_ = 1;
  bool unloaded_ = false;
};
