// A stand-in camera screen until the live view is plugged in: a plain page
// titled with the current camera's name (empty without one) that counts
// the pictures it heard of. It asks for nothing itself.
#pragma once

#include <memory>
#include <string>

#include "camera-app/screens/CameraScreen.h"
#include "ui/ViewController.h"

class CameraScreenPlaceholder : public platform::ViewController, public CameraScreen {
 public:
  static std::shared_ptr<CameraScreenPlaceholder> create(const std::shared_ptr<CameraObject>& camera);

  std::string kind() const override { return "CameraScreen"; }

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

 private:
  bool unloaded_ = false;
  int pictures_ = 0;
};
