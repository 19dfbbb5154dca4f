// The bridge as the camera application drives it, against the simulated
// home network: two cameras behind one gateway reached by its forward
// (12 shown as live video, 13 as still pictures), the recording delegate
// and camera objects on a real-clock main loop, intervals scaled down.
#ifndef TESTS_CAMERA_APP_BRIDGE_HOMENET_FIXTURE_H_
#define TESTS_CAMERA_APP_BRIDGE_HOMENET_FIXTURE_H_

#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera/CameraTiming.h"
#include "camera/kvv.h"
#include "recording_app.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "core/timer/LongIntervals.h"

namespace testsupport {

// Runs the camera bridge against a simulated network with two camera servers, so tests can wait
// for real requests and callbacks instead of sleeping. SetUp starts the network, binds a server
// object to each camera and registers the recording cameras with the delegate. A test then calls
// createBridge, usually waits in bothReady, and drives the bridge through runUntil, which turns
// the main loop until a condition holds.
class BridgeHomeNetTest : public ::testing::Test {
 protected:
  static constexpr unsigned kVideo = 12;
  static constexpr unsigned kStill = 13;
  static constexpr float kScale = 0.02f;  // 15 s become 300 ms
  // Passed to the loop as it stands, not multiplied by kScale; a wait ends as soon as its
  // condition holds.
  static constexpr double kWaitSeconds = 30;

  void SetUp() override {
    LongIntervals::setScaleForTesting(kScale);
    CameraTiming::setScaleForTesting(kScale);
    // The ports read below belong to the running network, so a failed start returns here before
    // either server is attached.
    ASSERT_TRUE(net_.startWithText(scenario())) << net_.output();
    video_.attach(net_.device(kVideo).port, net_.device(kVideo).control);
    still_.attach(net_.device(kStill).port, net_.device(kStill).control);
    delegate_.add(videoCamera_);
    delegate_.add(stillCamera_);
  }
  // Tests may have released the bridge already, hence the null check. The scales are process-wide
  // and must go back to 1 or they would leak into later tests.
  void TearDown() override {
    if (bridge_) bridge_->disconnect();
    bridge_.reset();
    kvv_terminate(nullptr);
    LongIntervals::setScaleForTesting(1.0f);
    CameraTiming::setScaleForTesting(1.0f);
  }

  // The camera scenario with a second camera like the first.
  static std::string scenario() {
    return CameraServer::homenetScenarioWithCopies(
        kVideo,
        [](const Json::Value& first, Json::Value* devices) {
          devices->append(first);
          // A copy, so only the id, address and name set below differ from the first camera.
          Json::Value second = first;
          second["lanDeviceId"] = kStill;
          second["mac"] = "02:00:00:00:01:13";
          second["name"] = "Garden camera";
          devices->append(second);
        },
        true);
  }

  void createBridge() {
    bridge_ = MJPEGDecoder::create(delegate_, net_.serviceBaseUrl(), "SESSION-OWNER",
                                   [this](const std::shared_ptr<BridgeCamera>& camera) {
                                     // The camera is null for a picture whose id the delegate
                                     // doesn't know; such pictures aren't counted.
                                     if (camera) ++nextFrames_[camera->cameraId()];
                                   });
  }

  bool runUntil(const std::function<bool()>& done) { return loop_->runUntil(done, kWaitSeconds); }

  bool bothReady() {
    return runUntil([&] {
      return videoCamera_->ready() && stillCamera_->ready() && seen(delegate_.readySignals, kVideo) &&
             seen(delegate_.readySignals, kStill);
    });
  }

  static bool seen(const std::vector<unsigned>& ids, unsigned id) {
    for (unsigned i : ids) {
      if (i == id) return true;
    }
    return false;
  }

  // Counts requests already in the log, so clear it first when only new ones matter.
  bool waitForTarget(const CameraServer& camera, const std::string& target, size_t count = 1) {
    return HomeNet::waitFor([&] { return camera.requestsFor(target); },
                            [count](const std::vector<HomeNetRequest>& r) { return r.size() >= count; });
  }

  HomeNet net_;
  CameraServer video_;
  CameraServer still_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  RecordingDelegate delegate_;
  std::shared_ptr<RecordingCamera> videoCamera_ = std::make_shared<RecordingCamera>(kVideo);
  std::shared_ptr<RecordingCamera> stillCamera_ = std::make_shared<RecordingCamera>(kStill, true);
  std::map<unsigned, int> nextFrames_;  // main thread
  // Declared last so that it is destroyed before the delegate, loop and map its callbacks use.
  std::shared_ptr<MJPEGDecoder> bridge_;
};

}  // namespace testsupport

#endif  // TESTS_CAMERA_APP_BRIDGE_HOMENET_FIXTURE_H_
