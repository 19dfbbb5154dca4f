// A stand-in camera screen until the live view is plugged in: a page titled
// with the current camera's name (empty without one) that shows the
// current camera's latest picture as it arrives and counts the pictures it
// heard of. It asks for nothing itself.
#pragma once

#include <memory>
#include <string>

#include "camera-app/screens/CameraScreen.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ViewController.h"

class CameraScreenPlaceholder : public platform::ViewController, public CameraScreen {
 public:
  static std::shared_ptr<CameraScreenPlaceholder> create(const std::shared_ptr<CameraObject>& camera);

  std::string kind() const override { return "CameraScreen"; }
  void viewDidLoad() override;

  std::shared_ptr<platform::ViewController> controller() override { return shared_from_this(); }
  void changeCameraObject(const std::shared_ptr<CameraObject>& camera) override;
  void changeLandscapeMode(bool multiple, const std::shared_ptr<CameraObject>& camera) override {
    if (!multiple) changeCameraObject(camera);
  }
  void reload() override {}
  void unload() override { unloaded_ = true; }
  void pictureArrived(const std::shared_ptr<CameraObject>& camera) override;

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
