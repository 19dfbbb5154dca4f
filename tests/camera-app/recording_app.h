// Test doubles of the camera application's delegate and camera objects that
// keep the application's rules (connection status: a 0 while above 0
// becomes 1, an unchanged value other than 1 is ignored) and record what
// the bridge sent them. Main-thread state is read by the test on the main
// thread; what the event-loop thread touches is guarded.
#ifndef TESTS_CAMERA_APP_RECORDING_APP_H_
#define TESTS_CAMERA_APP_RECORDING_APP_H_

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/MainLoop.h"
#include "camera-app/bridge/BridgeCamera.h"
#include "camera-app/bridge/BridgeDelegate.h"

namespace testsupport {

class RecordingCamera : public BridgeCamera, public std::enable_shared_from_this<RecordingCamera> {
 public:
  explicit RecordingCamera(unsigned id, bool stillPictures = false) : id_(id), stillPictures_(stillPictures) {}

  unsigned cameraId() const override { return id_; }
  bool ready() const override { return ready_; }
  bool stillPictures() const override { return stillPictures_; }
  int connectionStatus() const override { return status_.load(); }

  void setConnectionStatus(int status) override {
    if (status == 0 && status_.load() > 0) status = 1;
    if (status == status_.load() && status != 1) return;
    status_.store(status);
    statuses.push_back(status);
  }
  void scheduleConnectionStatus(int status) override {
    std::weak_ptr<RecordingCamera> weak = weak_from_this();
    platform::MainLoop::current()->post([weak, status] {
      if (auto self = weak.lock()) self->setConnectionStatus(status);
    });
  }
  void setReadySynch(bool ready) override {
    if (ready == ready_) return;
    ready_ = ready;
    readyChanges.push_back(ready);
  }
  void setLastImage(std::optional<platform::Image> image) override {
    ++images;
    if (!image) ++emptyImages;
    lastImage = std::move(image);
  }

  void setReady(bool ready) { ready_ = ready; }
  void setStillPictures(bool still) { stillPictures_ = still; }
  void setStatus(int status) { status_.store(status); }

  // Main thread.
  std::vector<int> statuses;        // values stored, in order
  std::vector<bool> readyChanges;   // values stored, in order
  int images = 0;
  int emptyImages = 0;
  std::optional<platform::Image> lastImage;

 private:
  const unsigned id_;
  bool ready_ = false;
  bool stillPictures_;
  std::atomic<int> status_{-1};
};

class RecordingDelegate : public BridgeDelegate {
 public:
  // Cameras are added before the bridge exists and never removed.
  void add(const std::shared_ptr<RecordingCamera>& camera) { cameras_[camera->cameraId()] = camera; }

  void addUsage(int kilobytes) override { usage.push_back(kilobytes); }
  std::shared_ptr<BridgeCamera> getCameraObject(unsigned id) const override {
    if (std::this_thread::get_id() != mainThread_) ++offMainLookups;
    return find(id);
  }
  void setMiniature(const std::string& jpeg, unsigned id) override {
    std::lock_guard<std::mutex> lock(mutex_);
    miniatures_.emplace_back(id, jpeg);
  }
  void cameraReadySignal(const std::shared_ptr<BridgeCamera>& camera) override {
    readySignals.push_back(camera->cameraId());
    if (onReady) onReady(camera);
  }

  std::vector<std::pair<unsigned, std::string>> miniatures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return miniatures_;
  }

  // Main thread.
  std::vector<int> usage;
  std::vector<unsigned> readySignals;
  std::function<void(const std::shared_ptr<BridgeCamera>&)> onReady;  // the shown camera's reaction
  // Look-ups on another thread than the one that made the delegate (main).
  mutable std::atomic<int> offMainLookups{0};

 private:
  std::shared_ptr<RecordingCamera> find(unsigned id) const {
    auto it = cameras_.find(id);
    return it == cameras_.end() ? nullptr : it->second;
  }

  const std::thread::id mainThread_ = std::this_thread::get_id();
  std::map<unsigned, std::shared_ptr<RecordingCamera>> cameras_;
  mutable std::mutex mutex_;
  std::vector<std::pair<unsigned, std::string>> miniatures_;
};

}  // namespace testsupport

#endif  // TESTS_CAMERA_APP_RECORDING_APP_H_
