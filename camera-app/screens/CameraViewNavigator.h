// What the live view screen and its picture views may ask of the
// application: the bridge to the camera client, the camera list and the
// current camera, the landscape display mode, the session's data used, and
// the moves to the screens it opens. The delegate implements it; the live
// screens never see more of the delegate than this. Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/NotificationCenter.h"

class CameraObject;
class LiveBridge;

class CameraViewNavigator {
 public:
  virtual ~CameraViewNavigator() = default;

  // The bridge; null while the application holds none (suspended).
  virtual LiveBridge* bridge() = 0;
  // Where the cameras post their notifications.
  virtual std::shared_ptr<platform::NotificationCenter> notifications() = 0;

  // The cameras in display order.
  virtual std::vector<std::shared_ptr<CameraObject>> camerasOrdered() const = 0;
  // The camera shown, or null without cameras.
  virtual std::shared_ptr<CameraObject> currentCamera() const = 0;
  // A miniature was touched: the delegate stores the id as "currentcamera"
  // and tells the screen (changeCameraObject) unless it is the camera shown.
  virtual void selectCamera(uint32_t cameraId) = 0;

  // Landscape display mode: several cameras (the grid) or one.
  virtual bool isLandscapeDisplayModeMultiple() const = 0;
  // The display-mode badge was touched: the delegate stores the mode and
  // tells the screen (changeLandscapeMode).
  virtual void switchLandscapeDisplayMode(bool multiple, const std::shared_ptr<CameraObject>& camera) = 0;

  // This session's data, both networks, in KB.
  virtual int32_t sessionKBytesCounterAll() const = 0;

  // The screens the live view opens (pushed, animated).
  virtual void openUsage(const std::shared_ptr<CameraObject>& camera) = 0;
  virtual void openSettings() = 0;
  // Loads the events from the service and shows the list.
  virtual void openEvents() = 0;
};
