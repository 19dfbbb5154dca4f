/*
 * Carries messages between the interface and the kvv client in both directions. Interface calls go
 * straight to the client through one handle, while most client callbacks arrive on another thread,
 * copy what they need and go through postToMain, which runs them on main and drops them once the
 * bridge is disconnected or gone. Cameras are looked up by id inside those tasks, so no camera
 * pointer crosses threads. A repeating timer turns the client's byte counter into usage reports.
 * Construction goes through create, because the posted tasks need a shared owner.
 */
#include "camera-app/bridge/MJPEGDecoder.h"

#include <cstdint>
#include <utility>

#include "platform/Format.h"
#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "platform/Timer.h"
#include "camera/kvv.h"

namespace {

// The reading the next usage refresh counts from, for the whole process:
// the runtime object's counter it follows is process-wide too.
std::uint32_t& previousTotal() {
  static std::uint32_t previous = 0;  // main thread only
  return previous;
}

}  // namespace

std::shared_ptr<MJPEGDecoder> MJPEGDecoder::create(BridgeDelegate& delegate, const std::string& serviceUrl,
                                                   const std::string& sessionId, NextFrameCallback nextFrame) {
  // The constructor is private, so make_shared cannot be used. The shared owner must exist before
  // any callback runs, since postToMain calls weak_from_this.
  std::shared_ptr<MJPEGDecoder> bridge(new MJPEGDecoder(delegate, std::move(nextFrame)));
  // 0 without a runtime object: the create makes a new one, whose counter
  // starts at 0 (a running one that reads 0 needs the same).
  if (kvv_getTransferredBytes(nullptr) == 0) previousTotal() = 0;
  // The raw pointer is the context that each callback casts back; the destructor destroys the
  // handle so that it is not used afterwards.
  bridge->handle_ = kvv_create(bridge.get(), serviceUrl.c_str(), sessionId.c_str());
  // Command results are not shown: their slot stays empty.
  if (bridge->handle_) {
    kvv_setCallbacks(bridge->handle_, &MJPEGDecoder::onConnCheckStatus, &MJPEGDecoder::onFrame,
                     &MJPEGDecoder::onMiniature, nullptr, &MJPEGDecoder::onError);
  }
  std::weak_ptr<MJPEGDecoder> weak = bridge;
  // The timer holds only a weak pointer; a strong one would keep the bridge alive for as long as
  // the timer repeats.
  bridge->usageTimer_ = platform::Timer::schedule(usageIntervalSeconds, true, weak, [weak] {
    if (auto self = weak.lock()) self->refreshDataUsage();
  });
  return bridge;
}

// Takes the loop current at construction as the target of all later tasks, so it must run on the
// main thread.
MJPEGDecoder::MJPEGDecoder(BridgeDelegate& delegate, NextFrameCallback nextFrame)
    : delegate_(delegate), nextFrame_(std::move(nextFrame)), mainLoop_(platform::MainLoop::current()) {}

MJPEGDecoder::~MJPEGDecoder() {
  if (usageTimer_) usageTimer_->invalidate();
  // Destroying cuts the slots and stops the client itself.
  if (handle_) kvv_destroy(handle_);
}

void MJPEGDecoder::reconfigureWithSessionId(const std::string& sessionId) {
  kvv_reconfigure(handle_, sessionId.c_str());
}

// A second call does nothing. The flag is set first, so tasks already queued on main are dropped
// when they run. The closing usage reading is a direct call and so is not stopped by the flag.
// handle_ stays set until the destructor.
void MJPEGDecoder::disconnect() {
  if (disconnected_) return;
  disconnected_ = true;
  if (usageTimer_) usageTimer_->invalidate();
  kvv_disconnect(handle_);
  // The runtime object's last bytes count before it goes.
  refreshDataUsage();
  kvv_terminate(handle_);
}

void MJPEGDecoder::requestImage(const std::shared_ptr<BridgeCamera>& camera, bool /*inLandscape*/) {
  if (camera->stillPictures()) {
    getSingleImage(camera);
  } else {
    startVideo(camera);
  }
}

void MJPEGDecoder::startVideo(const std::shared_ptr<BridgeCamera>& camera) {
  if (camera->ready()) startVideoInner(camera);
}

// Does not check ready itself; startVideo does that before calling.
void MJPEGDecoder::startVideoInner(const std::shared_ptr<BridgeCamera>& camera) {
  camera->scheduleConnectionStatus(0);
  // The resolution is read at the time of the request, so a later orientation change affects only
  // later requests.
  kvv_startVideo(handle_, camera->cameraId(), low());
}

void MJPEGDecoder::getSingleImage(const std::shared_ptr<BridgeCamera>& camera) {
  // Both conditions are tested here because this method can also be called without requestImage.
  if (!camera->ready() || !camera->stillPictures()) return;
  kvv_getSingleImage(handle_, camera->cameraId(), low(), stillIntervalSeconds);
  // For a camera that already showed a picture (status 2), setConnectionStatus turns this 0 into
  // 1, reconnecting.
  camera->setConnectionStatus(0);
}

// Pictures already posted to main are not recalled and can still reach the camera after this
// returns.
void MJPEGDecoder::stopVideo(const std::shared_ptr<BridgeCamera>& camera) {
  kvv_stopVideo(handle_, camera->cameraId());
}

void MJPEGDecoder::getMiniatureForCamera(const std::shared_ptr<BridgeCamera>& camera) {
  kvv_getMiniature(handle_, camera->cameraId());
}

void MJPEGDecoder::sendControlCommand(const std::string& command, const std::shared_ptr<BridgeCamera>& camera) {
  kvv_sendControlCommand(handle_, camera->cameraId(), command.c_str());
}

void MJPEGDecoder::receivedData(const char* data, unsigned length, unsigned cameraId) {
  if (length == 0) {
    platform::Log::write("receivedData called with data size=0 !!!");
    return;
  }
  std::string picture(data, length);  // the one copy: the bytes live only during the callback
  // The task moves the bytes out when it runs, so it can run only once; mutable is what allows
  // that move.
  postToMain([picture = std::move(picture), cameraId](MJPEGDecoder& self) mutable {
    self.handleImageBuffer(std::move(picture), cameraId);
  });
}

void MJPEGDecoder::handleImageBuffer(std::string data, unsigned cameraId) {
  std::shared_ptr<BridgeCamera> camera = delegate_.getCameraObject(cameraId);
  if (camera) {
    camera->setLastImage(platform::Image::fromBytes(std::move(data)));
    camera->scheduleConnectionStatus(2);
  }
  if (nextFrame_) nextFrame_(camera);
}

// Example: with a previous reading of 0 and a total of 2500, 2 KB are reported and the reading
// becomes 2048. At a total of 3100 the difference is 1052, so 1 KB is reported and 28 bytes carry
// over.
void MJPEGDecoder::refreshDataUsage() {
  std::uint32_t total = kvv_getTransferredBytes(handle_);
  // Modulo 2^32, so a counter that wrapped still gives the right difference;
  // what stays below a KB is counted next time.
  std::uint32_t kilobytes = (total - previousTotal()) >> 10;
  previousTotal() += kilobytes << 10;
  delegate_.addUsage(static_cast<int>(kilobytes));
}

// Callable from the event-loop thread. Without a main loop the task is dropped. disconnected_ is
// tested inside the posted task, on main where it is written, so it needs no lock; the local
// shared pointer keeps the bridge alive until the task ends.
void MJPEGDecoder::postToMain(std::function<void(MJPEGDecoder&)> task) {
  std::shared_ptr<platform::MainLoop> loop = mainLoop_.lock();
  if (!loop) return;
  std::weak_ptr<MJPEGDecoder> weak = weak_from_this();
  loop->post([weak, task = std::move(task)] {
    std::shared_ptr<MJPEGDecoder> self = weak.lock();
    if (self && !self->disconnected_) task(*self);
  });
}

void MJPEGDecoder::onConnCheckStatus(void* context, unsigned cameraId, bool ok) {
  MJPEGDecoder& self = *static_cast<MJPEGDecoder*>(context);
  if (!ok) platform::Log::write(platform::format("ConnectionFailed: %d", {cameraId}));
  // The cameras are rebuilt on main: they are looked up there too.
  self.postToMain([cameraId, ok](MJPEGDecoder& bridge) {
    std::shared_ptr<BridgeCamera> camera = bridge.delegate_.getCameraObject(cameraId);
    if (!camera) return;
    if (ok) {
      // Only a failed camera goes back to connecting; one that is already showing pictures keeps
      // its status.
      if (camera->connectionStatus() < 0) camera->setConnectionStatus(0);
      // Ready must be set before the signal, because a delegate that answers with requestImage
      // would otherwise be turned away by the ready checks.
      camera->setReadySynch(true);
      bridge.delegate_.cameraReadySignal(camera);
    } else {
      camera->setReadySynch(false);
      camera->setConnectionStatus(-1);
    }
  });
}

void MJPEGDecoder::onFrame(void* context, unsigned cameraId, const char* data, unsigned length) {
  static_cast<MJPEGDecoder*>(context)->receivedData(data, length, cameraId);
}

// Skips postToMain and calls the delegate on the event-loop thread, with its own copy of the
// bytes. Empty miniatures are dropped.
void MJPEGDecoder::onMiniature(void* context, unsigned cameraId, const char* data, unsigned length) {
  if (length == 0) return;
  static_cast<MJPEGDecoder*>(context)->delegate_.setMiniature(std::string(data, length), cameraId);
}

// Treats an error like a failed connection check: the camera is no longer ready, so new video
// requests do nothing until a later check succeeds. A null text is logged as empty.
void MJPEGDecoder::onError(void* context, unsigned cameraId, const char* text) {
  MJPEGDecoder& self = *static_cast<MJPEGDecoder*>(context);
  platform::Log::write(std::string("error from video decoder: ") + (text ? text : "") +
                       " (device id: " + std::to_string(cameraId));
  self.postToMain([cameraId](MJPEGDecoder& bridge) {
    std::shared_ptr<BridgeCamera> camera = bridge.delegate_.getCameraObject(cameraId);
    if (!camera) return;
    camera->setReadySynch(false);
    camera->setConnectionStatus(-1);
  });
}
