// A stand-in camera screen for the session tests: a page titled with the
// current camera's name (empty without one) that shows the current camera's
// latest picture as it arrives and counts the pictures it heard of. It asks
// for nothing itself, so what the session does is seen without the live
// screen's own requests.
#ifndef TESTS_CAMERA_APP_DELEGATE_CAMERA_SCREEN_PLACEHOLDER_H_
#define TESTS_CAMERA_APP_DELEGATE_CAMERA_SCREEN_PLACEHOLDER_H_

#include <memory>
#include <string>

#include "camera-app/screens/CameraScreen.h"
#include "camera-app/state/CameraObject.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

class CameraScreenPlaceholder : public platform::ViewController, public CameraScreen {
 public:
  static std::shared_ptr<CameraScreenPlaceholder> create(const std::shared_ptr<CameraObject>& camera) {
    auto screen = std::make_shared<CameraScreenPlaceholder>();
    screen->changeCameraObject(camera);
    return screen;
  }

  std::string kind() const override { return "CameraScreen"; }
  void viewDidLoad() override {
    // The 4:3 picture across the phone's width, under the bar.
    pictureView_ = std::make_shared<platform::ImageView>(platform::Rect(0, 0, 320, 240));
    pictureView_->setContentMode(platform::ContentMode::AspectFit);
    view()->addSubview(pictureView_);
  }

  std::shared_ptr<platform::ViewController> controller() override { return shared_from_this(); }
  void changeCameraObject(const std::shared_ptr<CameraObject>& camera) override {
    camera_ = camera;
    setTitle(camera ? camera->cameraname() : std::string());
    if (pictureView_) pictureView_->setImage(camera ? camera->lastImage() : std::nullopt);
  }
  void changeLandscapeMode(bool multiple, const std::shared_ptr<CameraObject>& camera) override {
    if (!multiple) changeCameraObject(camera);
  }
  void reload() override {}
  void unload() override { unloaded_ = true; }
  void pictureArrived(const std::shared_ptr<CameraObject>& camera) override {
    if (!camera) return;
    ++pictures_;
    if (pictureView_ && camera == camera_.lock()) pictureView_->setImage(camera->lastImage());
  }

  bool unloaded() const { return unloaded_; }
  int pictures() const { return pictures_; }
  // Made when the view loads.
  const std::shared_ptr<platform::ImageView>& pictureView() const { return pictureView_; }

 private:
  std::weak_ptr<CameraObject> camera_;
  std::shared_ptr<platform::ImageView> pictureView_;
  bool unloaded_ = false;
  int pictures_ = 0;
};

#endif  // TESTS_CAMERA_APP_DELEGATE_CAMERA_SCREEN_PLACEHOLDER_H_
