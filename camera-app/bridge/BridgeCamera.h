// One camera as the bridge sees it: the state the bridge reads (id, ready,
// still-picture mode, connection status) and the messages it sends to show
// pictures and state. The camera model (camera-app/state/CameraObject.h)
// implements it.
//
// Connection status: -1 failed, 0 connecting, 1 reconnecting after a
// connection, 2 picture received. setConnectionStatus turns a 0 asked
// while the status is above 0 into 1, and ignores an unchanged value other
// than 1.
//
// Threads: cameraId and connectionStatus may be read on any thread (the
// bridge's callbacks read them on the event-loop thread);
// scheduleConnectionStatus may be called on any thread and hands the value
// to the main thread; everything else is main-thread only.
#ifndef CAMERA_APP_BRIDGE_BRIDGECAMERA_H_
#define CAMERA_APP_BRIDGE_BRIDGECAMERA_H_

#include <optional>

#include "platform/Image.h"

class BridgeCamera {
 public:
  virtual ~BridgeCamera() = default;

  // The camera's LAN device id.
  virtual unsigned cameraId() const = 0;
  // True once the client reported the camera reachable.
  virtual bool ready() const = 0;
  // Shown as periodic still pictures instead of live video.
  virtual bool stillPictures() const = 0;
  virtual int connectionStatus() const = 0;

  virtual void setConnectionStatus(int status) = 0;
  virtual void scheduleConnectionStatus(int status) = 0;
  virtual void setReadySynch(bool ready) = 0;
  // Empty when the picture could not be read.
  virtual void setLastImage(std::optional<platform::Image> image) = 0;
};

#endif  // CAMERA_APP_BRIDGE_BRIDGECAMERA_H_
