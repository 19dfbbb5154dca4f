// The camera application's delegate as the bridge sees it: the cameras by
// id, where miniatures and the data used go, and whom to tell that a
// camera became ready.
//
// Threads: setMiniature is called on the event-loop thread (the delegate
// hands the bytes to the main thread and looks the camera up there);
// everything else on the main thread, so the cameras are only ever looked
// up where they are rebuilt.
#ifndef CAMERA_APP_BRIDGE_BRIDGEDELEGATE_H_
#define CAMERA_APP_BRIDGE_BRIDGEDELEGATE_H_

#include <memory>
#include <string>

#include "camera-app/bridge/BridgeCamera.h"

class BridgeDelegate {
 public:
  virtual ~BridgeDelegate() = default;

  // Adds whole KB to the session's and the network's usage counters.
  virtual void addUsage(int kilobytes) = 0;
  // The camera of that id from the cameras dictionary, or null.
  virtual std::shared_ptr<BridgeCamera> getCameraObject(unsigned cameraId) const = 0;
  // A miniature's JPEG bytes for the camera's tile; nothing for an unknown id.
  virtual void setMiniature(const std::string& jpeg, unsigned cameraId) = 0;
  // The camera became reachable; the delegate may ask the bridge for pictures.
  virtual void cameraReadySignal(const std::shared_ptr<BridgeCamera>& camera) = 0;
};

#endif  // CAMERA_APP_BRIDGE_BRIDGEDELEGATE_H_
