// The bridge between the camera application's interface and the camera
// client: the interface sends it messages on the main thread, it passes
// them on through the plain functions of camera/kvv.h, and turns the
// client's events (on the event-loop thread) into messages to the delegate
// and camera objects on the main thread (the current platform::MainLoop).
//
// Resolution: every video or still-picture request asks for the camera's
// low-resolution paths unless the landscape orientation is set.
//
// Usage: a repeating timer of usageIntervalSeconds on the main loop sends
// the delegate addUsage with the whole KB transferred since the previous
// reading (also 0); the bytes below a KB count in the next reading. The
// previous reading is process-wide and restarts at 0 when the bridge's
// create makes a new runtime object, which counts from 0 again.
//
// Invariants:
// - After disconnect (or once the bridge is gone) no picture, status,
//   miniature or usage reaches the delegate or a camera object: the
//   handle's callbacks are cut, the timer is invalidated and tasks already
//   posted to main find the bridge disconnected or gone.
// - The delegate outlives the bridge.
#ifndef CAMERA_APP_BRIDGE_MJPEGDECODER_H_
#define CAMERA_APP_BRIDGE_MJPEGDECODER_H_

#include <functional>
#include <memory>
#include <string>

#include "camera-app/bridge/BridgeCamera.h"
#include "camera-app/bridge/BridgeDelegate.h"

struct _kvv;
namespace platform {
class MainLoop;
class Timer;
}  // namespace platform

class MJPEGDecoder : public std::enable_shared_from_this<MJPEGDecoder> {
 public:
  // Runs on the main thread after each picture was handed to its camera
  // (null when no camera holds the id).
  using NextFrameCallback = std::function<void(const std::shared_ptr<BridgeCamera>& camera)>;

  static constexpr double usageIntervalSeconds = 1.0;

  // Main thread: makes the client for the service and session, installs
  // the callbacks and starts the usage timer on the current main loop.
  static std::shared_ptr<MJPEGDecoder> create(BridgeDelegate& delegate, const std::string& serviceUrl,
                                              const std::string& sessionId, NextFrameCallback nextFrame = {});
  ~MJPEGDecoder();
  MJPEGDecoder(const MJPEGDecoder&) = delete;
  MJPEGDecoder& operator=(const MJPEGDecoder&) = delete;

  // Main-thread messages of the interface.
  void reconfigureWithSessionId(const std::string& sessionId);
  // Stops the client and ends the runtime object; the bridge stays but does
  // nothing more.
  void disconnect();
  void setLandscapeOrientation(bool landscape) { landscape_ = landscape; }
  bool landscapeOrientation() const { return landscape_; }
  // Still pictures for a camera in that mode, else live video; the
  // orientation argument is not used (the property decides).
  void requestImage(const std::shared_ptr<BridgeCamera>& camera, bool inLandscape);
  // Live video of a ready camera; nothing for one not ready.
  void startVideo(const std::shared_ptr<BridgeCamera>& camera);
  void startVideoInner(const std::shared_ptr<BridgeCamera>& camera);
  // Still pictures every stillIntervalSeconds of a ready camera in still mode.
  void getSingleImage(const std::shared_ptr<BridgeCamera>& camera);
  void stopVideo(const std::shared_ptr<BridgeCamera>& camera);
  void getMiniatureForCamera(const std::shared_ptr<BridgeCamera>& camera);
  void sendControlCommand(const std::string& command, const std::shared_ptr<BridgeCamera>& camera);

  // Event-loop thread: copies a picture and hands it to main.
  void receivedData(const char* data, unsigned length, unsigned cameraId);
  // Main thread: the picture becomes the camera's last image, status 2.
  void handleImageBuffer(std::string data, unsigned cameraId);
  // Main thread, from the usage timer.
  void refreshDataUsage();

  static constexpr float stillIntervalSeconds = 15.0f;

 private:
  MJPEGDecoder(BridgeDelegate& delegate, NextFrameCallback nextFrame);

  static void onConnCheckStatus(void* context, unsigned cameraId, bool ok);
  static void onFrame(void* context, unsigned cameraId, const char* data, unsigned length);
  static void onMiniature(void* context, unsigned cameraId, const char* data, unsigned length);
  static void onError(void* context, unsigned cameraId, const char* text);

  // Runs task on main while the bridge lives and is connected.
  void postToMain(std::function<void(MJPEGDecoder&)> task);
  bool low() const { return !landscape_; }

  BridgeDelegate& delegate_;
  const NextFrameCallback nextFrame_;
  std::weak_ptr<platform::MainLoop> mainLoop_;
  _kvv* handle_ = nullptr;
  std::shared_ptr<platform::Timer> usageTimer_;
  bool landscape_ = false;        // main thread
  bool disconnected_ = false;     // main thread
};

#endif  // CAMERA_APP_BRIDGE_MJPEGDECODER_H_
