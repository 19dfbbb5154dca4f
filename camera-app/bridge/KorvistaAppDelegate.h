// The camera application's delegate as the bridge sees it: the cameras by
// id, where miniatures and the data used go, and whom to tell that a
// camera became ready.
//
// Threads: camera and setMiniature are called on the event-loop thread (the
// delegate hands the miniature to the main thread itself); getCameraObject,
// addUsage and cameraReadySignal on the main thread.
#ifndef CAMERA_APP_BRIDGE_KORVISTAAPPDELEGATE_H_
#define CAMERA_APP_BRIDGE_KORVISTAAPPDELEGATE_H_

#include <memory>
#include <string>

#include "camera-app/bridge/BridgeCamera.h"

class KorvistaAppDelegate {
 public:
  virtual ~KorvistaAppDelegate() = default;

  // Adds whole KB to the session's and the network's usage counters.
  virtual void addUsage(int kilobytes) = 0;
  // The camera of that id from the cameras dictionary, or null.
  virtual std::shared_ptr<BridgeCamera> camera(unsigned cameraId) const = 0;
  // The same lookup, for the main thread.
  virtual std::shared_ptr<BridgeCamera> getCameraObject(unsigned cameraId) const = 0;
  // A miniature's JPEG bytes for the camera's tile; nothing for an unknown id.
  virtual void setMiniature(const std::string& jpeg, unsigned cameraId) = 0;
  // The camera became reachable; the delegate may ask the bridge for pictures.
  virtual void cameraReadySignal(const std::shared_ptr<BridgeCamera>& camera) = 0;
};

#endif  // CAMERA_APP_BRIDGE_KORVISTAAPPDELEGATE_H_
