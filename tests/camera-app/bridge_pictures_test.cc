// Pictures through the bridge: copied on the delivering thread, handed to
// the camera on the main loop as its last image with status 2 and the
// next-frame callback; an empty picture is only logged, an undecodable one
// gives an empty image, and nothing arrives once the bridge disconnected.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/MainLoop.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera/kvv.h"
#include "recording_app.h"
#include "support/camera_server.h"

namespace testsupport {
namespace {

const char kRefusingService[] = "http://127.0.0.1:1/app";

class BridgePicturesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    delegate_.add(camera_);
    bridge_ = MJPEGDecoder::create(delegate_, kRefusingService, "SESSION-OWNER",
                                   [this](const std::shared_ptr<BridgeCamera>& camera) { nextFrames_.push_back(camera); });
  }
  void TearDown() override {
    bridge_->disconnect();
    bridge_.reset();
    kvv_terminate(nullptr);
  }

  // Delivers as the client's thread does, then lets main run what it posted.
  void deliver(const std::string& picture, unsigned id) {
    std::thread loop([&] { bridge_->receivedData(picture.data(), static_cast<unsigned>(picture.size()), id); });
    loop.join();
    while (loop_->runPending() > 0) {
    }
  }

  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  RecordingDelegate delegate_;
  std::shared_ptr<RecordingCamera> camera_ = std::make_shared<RecordingCamera>(12);
  std::vector<std::shared_ptr<BridgeCamera>> nextFrames_;
  std::shared_ptr<MJPEGDecoder> bridge_;
};

struct PictureCase {
  const char* name;
  const char* bytes;  // null: a picture of the simulated camera (320x240)
  unsigned id;
  int images;       // setLastImage calls
  int emptyImages;  // of those, undecodable
  std::vector<int> statuses;
  int nextFrames;
  bool nextFrameHasCamera;
};

void PrintTo(const PictureCase& c, std::ostream* os) { *os << c.name; }

class BridgePictureTableTest : public BridgePicturesTest, public ::testing::WithParamInterface<PictureCase> {};

TEST_P(BridgePictureTableTest, APictureReachesItsCameraOnMain) {
  ASSERT_GT(CameraServer::frameCount(), 0u);
  const PictureCase& c = GetParam();
  const std::string bytes = c.bytes ? c.bytes : CameraServer::frame(true, 3);
  deliver(bytes, c.id);
  EXPECT_EQ(camera_->images, c.images);
  EXPECT_EQ(camera_->emptyImages, c.emptyImages);
  EXPECT_EQ(camera_->statuses, c.statuses);
  ASSERT_EQ(static_cast<int>(nextFrames_.size()), c.nextFrames);
  if (c.nextFrames > 0) {
    EXPECT_EQ(nextFrames_[0] != nullptr, c.nextFrameHasCamera);
  }
  if (c.images > c.emptyImages) {
    ASSERT_TRUE(camera_->lastImage.has_value());
    EXPECT_EQ(camera_->lastImage->bytes(), bytes);
    EXPECT_EQ(camera_->lastImage->width(), 320u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Pictures, BridgePictureTableTest,
    ::testing::Values(PictureCase{"Jpeg", nullptr, 12, 1, 0, {2}, 1, true},
                      PictureCase{"Undecodable", "<html>not a picture</html>", 12, 1, 1, {2}, 1, true},
                      PictureCase{"UnknownCamera", nullptr, 99, 0, 0, {}, 1, false},
                      PictureCase{"Empty", "", 12, 0, 0, {}, 0, false}),
    [](const ::testing::TestParamInfo<PictureCase>& info) { return info.param.name; });

TEST_F(BridgePicturesTest, AnEmptyPictureIsLogged) {
  platform::Log::Capture log;
  deliver("", 12);
  EXPECT_TRUE(log.contains("receivedData called with data size=0 !!!"));
}

TEST_F(BridgePicturesTest, PicturesPostedBeforeDisconnectDoNotArriveAfterIt) {
  ASSERT_GT(CameraServer::frameCount(), 0u);
  const std::string picture = CameraServer::frame(true, 1);
  std::thread loop([&] { bridge_->receivedData(picture.data(), static_cast<unsigned>(picture.size()), 12); });
  loop.join();
  bridge_->disconnect();
  while (loop_->runPending() > 0) {
  }
  EXPECT_EQ(camera_->images, 0);
  EXPECT_TRUE(nextFrames_.empty());
}

}  // namespace
}  // namespace testsupport
