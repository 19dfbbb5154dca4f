// The bridge against the simulated home network: readiness from the
// client's checks, the resolution each orientation asks for, live and
// still pictures reaching their cameras, nothing for a camera that is not
// ready, nothing after the bridge is gone, the plain functions from C, and
// starts and stops while the gateway drops and returns.
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

#include "bridge_homenet_fixture.h"
#include "platform/Log.h"
#include "kvv_from_c.h"
#include "core/runtime/GlobalEnv.h"

namespace testsupport {
namespace {

int64_t nowMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

TEST_F(BridgeHomeNetTest, ChecksMakeBothCamerasReadyOnMain) {
  createBridge();
  ASSERT_TRUE(bothReady());
  EXPECT_EQ(videoCamera_->readyChanges, std::vector<bool>{true});
  EXPECT_EQ(stillCamera_->readyChanges, std::vector<bool>{true});
  // A check that succeeds for a failed camera first sets it connecting.
  EXPECT_EQ(videoCamera_->statuses, std::vector<int>{0});
  // The cameras are looked up where they are rebuilt.
  EXPECT_EQ(delegate_.offMainLookups.load(), 0);
}

TEST_F(BridgeHomeNetTest, PortraitAsksForTheLowStreamLandscapeForTheFullOne) {
  createBridge();
  ASSERT_TRUE(bothReady());
  bridge_->startVideo(videoCamera_);
  ASSERT_TRUE(waitForTarget(video_, "/video.mjpg?size=low"));
  ASSERT_TRUE(runUntil([&] { return videoCamera_->images >= 3 && nextFrames_[kVideo] >= 3; }));
  ASSERT_TRUE(runUntil([&] { return !videoCamera_->statuses.empty() && videoCamera_->statuses.back() == 2; }));
  ASSERT_TRUE(videoCamera_->lastImage.has_value());
  EXPECT_EQ(videoCamera_->lastImage->width(), 320u);
  EXPECT_EQ(videoCamera_->emptyImages, 0);

  bridge_->stopVideo(videoCamera_);
  bridge_->setLandscapeOrientation(true);
  bridge_->startVideo(videoCamera_);
  ASSERT_TRUE(waitForTarget(video_, "/video.mjpg"));
  EXPECT_TRUE(runUntil([&] { return videoCamera_->lastImage && videoCamera_->lastImage->width() == 640u; }));
}

TEST_F(BridgeHomeNetTest, StillPicturesComeAtOnceThenEveryInterval) {
  createBridge();
  ASSERT_TRUE(bothReady());
  ASSERT_TRUE(still_.clearLog());
  const int64_t startMs = nowMs();
  bridge_->requestImage(stillCamera_, true);  // the argument does not choose the resolution
  ASSERT_TRUE(waitForTarget(still_, "/snapshot.jpg?size=low", 4));
  EXPECT_EQ(GlobalEnv::getInstance()->getSetting("snapshotInterval"), "15");

  const std::vector<HomeNetRequest> log = still_.requestsFor("/snapshot.jpg?size=low");
  const int64_t intervalMs = static_cast<int64_t>(MJPEGDecoder::stillIntervalSeconds * kScale * 1000);
  EXPECT_LT(log[0].atMs - startMs, intervalMs);
  EXPECT_GE((log[3].atMs - log[0].atMs) / 3, intervalMs / 2);
  EXPECT_TRUE(still_.requestsFor("/video.mjpg?size=low").empty());
  EXPECT_TRUE(runUntil([&] {
    return stillCamera_->images >= 2 && nextFrames_[kStill] >= 2 && stillCamera_->statuses.back() == 2;
  })) << ::testing::PrintToString(stillCamera_->statuses);
}

TEST_F(BridgeHomeNetTest, ACameraThatIsNotReadySendsNothing) {
  createBridge();
  ASSERT_TRUE(bothReady());
  ASSERT_TRUE(video_.clearLog());
  const std::vector<int> statuses = videoCamera_->statuses;
  videoCamera_->setReady(false);
  bridge_->startVideo(videoCamera_);  // portrait: would ask for the low stream
  loop_->runPending();
  EXPECT_EQ(videoCamera_->statuses, statuses);

  videoCamera_->setReady(true);
  bridge_->setLandscapeOrientation(true);
  bridge_->startVideo(videoCamera_);
  ASSERT_TRUE(waitForTarget(video_, "/video.mjpg"));
  EXPECT_TRUE(video_.requestsFor("/video.mjpg?size=low").empty());
}

TEST_F(BridgeHomeNetTest, AStreamThatKeepsFailingMakesTheCameraNotReadyAndFailed) {
  createBridge();
  ASSERT_TRUE(bothReady());
  CameraKnobs failing;
  failing.streamStatus = 503;
  ASSERT_TRUE(video_.setKnobs(failing));
  platform::Log::Capture log;
  bridge_->startVideo(videoCamera_);
  ASSERT_TRUE(runUntil([&] { return !videoCamera_->ready() && videoCamera_->statuses.back() == -1; }));
  EXPECT_EQ(videoCamera_->readyChanges, (std::vector<bool>{true, false}));
  EXPECT_TRUE(log.contains("error from video decoder:  (device id: 12")) << log.lines().size() << " lines";
  EXPECT_EQ(videoCamera_->images, 0);
  EXPECT_EQ(delegate_.offMainLookups.load(), 0);
}

TEST_F(BridgeHomeNetTest, AMiniatureReachesTheDelegateWithItsCameraId) {
  createBridge();
  ASSERT_TRUE(bothReady());
  bridge_->getMiniatureForCamera(stillCamera_);
  ASSERT_TRUE(runUntil([&] { return !delegate_.miniatures().empty(); }));
  const auto miniature = delegate_.miniatures().front();
  EXPECT_EQ(miniature.first, kStill);
  ASSERT_GE(miniature.second.size(), 2u);
  EXPECT_EQ(miniature.second.substr(0, 2), "\xFF\xD8");
  const std::vector<ServiceRequest> asked = net_.service().requestsTo("/camera/snapshot");
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].queryParam("lanDeviceId"), "13");
}

// The bridge drops command results; a handle that fills the slot gets them
// with the empty tag.
TEST_F(BridgeHomeNetTest, ACommandsResultComesWithAnEmptyTag) {
  struct Result {
    std::atomic<bool> ready{false};
    std::mutex mutex;
    std::vector<std::pair<std::string, bool>> results;
    static void onCheck(void* context, unsigned id, bool ok) {
      if (ok && id == kVideo) static_cast<Result*>(context)->ready = true;
    }
    static void onResult(void* context, const char* tag, bool ok) {
      auto* self = static_cast<Result*>(context);
      std::lock_guard<std::mutex> lock(self->mutex);
      self->results.emplace_back(tag, ok);
    }
    size_t count() {
      std::lock_guard<std::mutex> lock(mutex);
      return results.size();
    }
  } result;
  _kvv* handle = kvv_create(&result, net_.serviceBaseUrl().c_str(), "SESSION-OWNER");
  ASSERT_NE(handle, nullptr);
  kvv_setCallbacks(handle, &Result::onCheck, nullptr, nullptr, &Result::onResult, nullptr);
  ASSERT_TRUE(runUntil([&] { return result.ready.load(); }));
  kvv_sendControlCommand(handle, kVideo, "center");
  ASSERT_TRUE(runUntil([&] { return result.count() > 0; }));
  {
    std::lock_guard<std::mutex> lock(result.mutex);
    EXPECT_EQ(result.results[0], std::make_pair(std::string(), true));
  }
  EXPECT_EQ(video_.requestsFor("/ptz?move=home").size(), 1u);
  kvv_disconnect(handle);
  kvv_destroy(handle);
}

TEST_F(BridgeHomeNetTest, NothingReachesAReleasedBridge) {
  createBridge();
  ASSERT_TRUE(bothReady());
  bridge_->startVideo(videoCamera_);
  bridge_->requestImage(stillCamera_, false);
  ASSERT_TRUE(runUntil([&] { return videoCamera_->images >= 1 && stillCamera_->images >= 1; }));
  bridge_.reset();  // the runtime object stays for the next bridge
  loop_->runPending();
  const int videoImages = videoCamera_->images;
  const int stillImages = stillCamera_->images;
  const size_t usage = delegate_.usage.size();
  const size_t readySignals = delegate_.readySignals.size();

  // A second bridge runs long enough for any timer of the first to fire.
  RecordingDelegate other;
  auto otherStill = std::make_shared<RecordingCamera>(kStill, true);
  other.add(otherStill);
  std::shared_ptr<MJPEGDecoder> next = MJPEGDecoder::create(other, net_.serviceBaseUrl(), "SESSION-OWNER");
  ASSERT_TRUE(runUntil([&] { return otherStill->ready(); }));
  next->requestImage(otherStill, false);
  ASSERT_TRUE(runUntil([&] { return otherStill->images >= 4 && other.usage.size() >= 2; }));

  EXPECT_TRUE(runUntil([&] { return video_.openConnections() == 0; }));
  EXPECT_EQ(videoCamera_->images, videoImages);
  EXPECT_EQ(stillCamera_->images, stillImages);
  EXPECT_EQ(delegate_.usage.size(), usage);
  EXPECT_EQ(delegate_.readySignals.size(), readySignals);
  next->disconnect();
}

// Counts a handle's pictures and notes its cameras reported reachable;
// outlives the handle.
struct PictureCount {
  std::atomic<int> pictures{0};
  std::atomic<bool> ready{false};  // the camera of `id`
  unsigned id = 0;
  static void onPicture(void* context, unsigned, const char*, unsigned) {
    ++static_cast<PictureCount*>(context)->pictures;
  }
  static void onCheck(void* context, unsigned cameraId, bool ok) {
    auto* self = static_cast<PictureCount*>(context);
    if (ok && cameraId == self->id) self->ready = true;
  }
  _kvv* create(const std::string& service) {
    _kvv* handle = kvv_create(this, service.c_str(), "SESSION-OWNER");
    if (handle) {
      kvv_setCallbacks(handle, &PictureCount::onCheck, &PictureCount::onPicture, nullptr, nullptr, nullptr);
    }
    return handle;
  }
};

// kvv_destroy without kvv_disconnect: no picture reaches the freed handle,
// and its client stops (a running one kept itself alive, streaming).
TEST_F(BridgeHomeNetTest, ADestroyedHandleGetsNoCallbackAndItsClientStops) {
  PictureCount destroyed;
  destroyed.id = kVideo;
  PictureCount witness;
  witness.id = kStill;
  _kvv* first = destroyed.create(net_.serviceBaseUrl());
  ASSERT_NE(first, nullptr);
  _kvv* second = witness.create(net_.serviceBaseUrl());
  ASSERT_NE(second, nullptr);

  ASSERT_TRUE(runUntil([&] { return destroyed.ready.load() && witness.ready.load(); }));
  ASSERT_TRUE(kvv_startVideo(first, kVideo, true));
  ASSERT_TRUE(runUntil([&] { return destroyed.pictures.load() > 0; }));
  kvv_destroy(first);
  const int before = destroyed.pictures.load();
  EXPECT_TRUE(runUntil([&] { return video_.openConnections() == 0; }));

  // While the second handle's stream delivers twenty pictures, the first
  // one's would have delivered some too.
  ASSERT_TRUE(kvv_startVideo(second, kStill, true));
  ASSERT_TRUE(runUntil([&] { return witness.pictures.load() >= 20; }));
  EXPECT_EQ(destroyed.pictures.load(), before);
  kvv_disconnect(second);
  kvv_destroy(second);
}

TEST_F(BridgeHomeNetTest, PlainFunctionsFromCDeliverAPictureAndNothingAfterDisconnect) {
  const KvvcOutcome outcome = kvvc_run_video(net_.serviceBaseUrl().c_str(), "SESSION-OWNER", kVideo, 30);
  EXPECT_TRUE(outcome.ready);
  EXPECT_TRUE(outcome.started);
  EXPECT_GE(outcome.pictures, 1);
  EXPECT_TRUE(outcome.jpeg);
  EXPECT_EQ(outcome.afterDestroy, 0);
  ASSERT_TRUE(waitForTarget(video_, "/video.mjpg?size=low"));
}

// Liveness after each return: a camera's readiness may stay false after
// its errors (only a check's success sets it), so the restart goes by
// startVideoInner, which does not ask for it; a check's success restarts
// the pictures as the application does for the camera it shows.
TEST_F(BridgeHomeNetTest, StartsAndStopsWhileTheGatewayDropsAndReturns) {
  delegate_.onReady = [this](const std::shared_ptr<BridgeCamera>& camera) { bridge_->requestImage(camera, false); };
  createBridge();
  ASSERT_TRUE(bothReady());
  bridge_->requestImage(videoCamera_, false);
  bridge_->requestImage(stillCamera_, false);
  for (int round = 0; round < 4; ++round) {
    const int videoImages = videoCamera_->images;
    const int stillImages = stillCamera_->images;
    ASSERT_TRUE(runUntil([&] { return videoCamera_->images > videoImages && stillCamera_->images > stillImages; }))
        << "round " << round;

    ASSERT_TRUE(net_.setGatewayOffline(1, true));
    for (int i = 0; i < 5; ++i) {
      bridge_->stopVideo(videoCamera_);
      bridge_->stopVideo(stillCamera_);
      bridge_->requestImage(videoCamera_, false);
      bridge_->requestImage(stillCamera_, false);
      loop_->runPending();
    }
    ASSERT_TRUE(net_.setGatewayOffline(1, false));
    bridge_->startVideoInner(videoCamera_);
    bridge_->startVideoInner(stillCamera_);
  }
  const int videoImages = videoCamera_->images;
  const int stillImages = stillCamera_->images;
  EXPECT_TRUE(runUntil([&] { return videoCamera_->images > videoImages && stillCamera_->images > stillImages; }));
}

}  // namespace
}  // namespace testsupport
