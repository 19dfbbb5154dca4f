// What the application delegate asks of the camera screen: the controller
// it pushes, and the session's events the screen follows (the current
// camera, the landscape mode, a new camera list, pictures, the end of the
// session). The live view implements it; the delegate never sees more of
// that screen than this.
//
// Main thread only. One screen per showing of the camera screen: the
// delegate makes a new one each time and drops the old.
#pragma once

#include <memory>

#include "platform/ui/ViewController.h"

class CameraObject;

class CameraScreen {
 public:
  virtual ~CameraScreen() = default;

  // The controller the delegate pushes on the navigation controller.
  virtual std::shared_ptr<platform::ViewController> controller() = 0;
  // The current camera changed; null when there is none.
  virtual void changeCameraObject(const std::shared_ptr<CameraObject>& camera) = 0;
  // Several cameras at once in landscape (multiple), or `camera` alone.
  virtual void changeLandscapeMode(bool multiple, const std::shared_ptr<CameraObject>& camera) = 0;
  // The camera list was replaced by another account's.
  virtual void reload() = 0;
  // The session ended: stop asking for pictures and let go of the views.
  virtual void unload() = 0;
  // A picture was handed to `camera` (null: no camera holds its id).
  virtual void pictureArrived(const std::shared_ptr<CameraObject>& camera) = 0;
};
