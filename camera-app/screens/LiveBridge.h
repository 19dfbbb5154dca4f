// What the live screens send to the camera client: start and stop a
// camera's pictures, the stream resolution by orientation, one new still
// picture, a miniature, a control word. The application's bridge object
// stands behind it (DecoderLiveBridge); the screens never see more of it.
// Main thread only.
#pragma once

#include <memory>
#include <string>

class CameraObject;

class LiveBridge {
 public:
  virtual ~LiveBridge() = default;

  // Live video or periodic still pictures, by the camera's still setting.
  virtual void requestImage(const std::shared_ptr<CameraObject>& camera, bool inLandscape) = 0;
  virtual void stopVideo(const std::shared_ptr<CameraObject>& camera) = 0;
  // True: the full-resolution stream (one camera in landscape).
  virtual void setLandscapeOrientation(bool landscape) = 0;
  // A new still picture now.
  virtual void getSingleImage(const std::shared_ptr<CameraObject>& camera) = 0;
  virtual void getMiniatureForCamera(const std::shared_ptr<CameraObject>& camera) = 0;
};
