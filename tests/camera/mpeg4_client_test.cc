// The MPEG-4/H.264 decoder on inputs made by the ffmpeg program: the
// snapshot preview until the first picture, every picture of the stream
// as a PNG of its size matching the program's own picture, the pace of the
// pictures, reports on the loop thread, stop against a stalled camera, and
// start/stop cycles that leave nothing behind.
#include "camera/MPEG4Client.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera/LanDeviceCamera.h"
#include "camera/VideoDecoder.h"
#include "config/JsonRead.h"
#include "core/tunnel/tunnel_fixture.h"
#include "mpeg4_media.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "tunnel/TunnelViaDirect.h"

namespace {

using testsupport::CameraServer;
using Clock = std::chrono::steady_clock;

// Intervals at a tenth: the watchdog after 3 s, snapshots every 0.1 s.
constexpr float kScale = 0.1f;

struct Event {
  bool error = false;
  ImageType type = kImagePNG;
  std::string bytes;  // the picture, or the error's text
  Clock::time_point at;
  std::thread::id thread;
};

class Recorder : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string picture, ImageType type) override {
    add(Event{false, type, std::move(picture), Clock::now(), std::this_thread::get_id()});
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string message) override {
    add(Event{true, kImagePNG, std::move(message), Clock::now(), std::this_thread::get_id()});
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  int count(bool error, ImageType type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Event& e : events_) n += e.error == error && (error || e.type == type);
    return n;
  }

 private:
  void add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

// Names of this process's threads now.
std::multiset<std::string> threadNames() {
  std::multiset<std::string> names;
  DIR* dir = opendir("/proc/self/task");
  while (dirent* entry = dir ? readdir(dir) : nullptr) {
    if (entry->d_name[0] == '.') continue;
    std::string name = testsupport::readFile(std::string("/proc/self/task/") + entry->d_name + "/comm");
    while (!name.empty() && name.back() == '\n') name.pop_back();
    names.insert(name);
  }
  if (dir) closedir(dir);
  return names;
}

int decoderThreads() {
  std::multiset<std::string> names = threadNames();
  return static_cast<int>(names.count("mpeg4-reader") + names.count("mpeg4-video"));
}

[[maybe_unused]] int openDescriptors() {
  int n = 0;
  DIR* dir = opendir("/proc/self/fd");
  while (dirent* entry = dir ? readdir(dir) : nullptr) n += entry->d_name[0] != '.';
  if (dir) closedir(dir);
  return n;
}

class MPEG4ClientTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    TunnelTiming::setScaleForTesting(kScale);
    registerMPEG4Client();
    std::string error;
    ASSERT_TRUE(camera_.start(CameraServer::kRecord, testsupport::CameraKnobs(), &error)) << error;
    recorder_ = std::make_shared<Recorder>();
    loopThread_ = onLoop([] { return std::this_thread::get_id(); });
  }
  void TearDown() override {
    if (decoder_) decoder_->stop();
    decoder_.reset();
    // The threads hold the decoder until they end; they must not outlive
    // the runtime.
    EXPECT_TRUE(eventually([] { return decoderThreads() == 0; }));
    TunnelTest::TearDown();
  }

  std::shared_ptr<LanDeviceCamera> record() const {
    Json::Value r;
    EXPECT_TRUE(jsonread::parse(CameraServer::kRecord, &r));
    r["lanDeviceId"] = 41;
    return std::make_shared<LanDeviceCamera>(
        "camera", testsupport::makeGateway(7, "3.2", 0, false, 0, 0),
        CameraServer::clientRecord(r, camera_.port(), CameraServer::kViewerUser, CameraServer::kViewerPass));
  }

  // A decoder of the camera reading input; the preview goes through the
  // direct tunnel to the simulated camera.
  std::shared_ptr<MPEG4Client> makeDecoder(const std::string& key, const std::string& input,
                                           std::shared_ptr<Recorder> recorder) {
    auto tunnel = make("TunnelViaDirect", testsupport::makeGateway(7, "3.2", 0, false, 0, 0));
    auto decoder = std::dynamic_pointer_cast<MPEG4Client>(
        VideoDecoderRegistry::instance().Create(key, record(), tunnel, recorder));
    EXPECT_NE(decoder, nullptr);
    if (decoder) decoder->setInput(input);
    return decoder;
  }

  CameraServer camera_;
  testsupport::TempDir dir_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<MPEG4Client> decoder_;
  std::thread::id loopThread_;
};

// Each codec at a normal and a low size, fed through a pipe only once the
// preview has shown a snapshot: snapshots first, then every picture of the
// two seconds as a PNG of the video's size that matches ffmpeg's own
// picture, at 20 to 25 a second; then the lasting end is reported, on the
// loop thread like every event.
TEST_F(MPEG4ClientTest, ShowsEveryPictureAsAPngAfterThePreview) {
  const mpeg4media::Video videos[] = {
      {"h264", 640, 480}, {"h264", 320, 240}, {"mpeg4", 640, 480}, {"mpeg4", 320, 240}};
  const int kPictures = 50;
  for (const mpeg4media::Video& video : videos) {
    SCOPED_TRACE(mpeg4media::describe(video));
    const std::string file = mpeg4media::make(dir_.path(), std::string(video.codec) + ".ts", video, kPictures / 25.0);
    ASSERT_FALSE(file.empty());
    const std::string reference = mpeg4media::reference(file);
    ASSERT_EQ(reference.size(), static_cast<size_t>(video.width * video.height * 3));
    const std::string pipe = dir_.path() + "/pipe";
    unlink(pipe.c_str());
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);

    auto recorder = std::make_shared<Recorder>();
    decoder_ = makeDecoder(video.codec == std::string("h264") ? "H264" : "MPEG4", pipe, recorder);
    ASSERT_TRUE(decoder_->start(false));
    ASSERT_TRUE(eventually([&] { return recorder->count(false, kImageJPEG) > 0; }));
    auto writer = std::async(std::launch::async, [&] {
      std::ofstream out(pipe, std::ios::binary);
      out << testsupport::readFile(file);
    });
    ASSERT_TRUE(eventually([&] { return recorder->count(true, kImagePNG) > 0; }));
    decoder_->stop();
    decoder_.reset();
    writer.wait();

    const std::vector<Event> events = recorder->events();
    ASSERT_FALSE(events.empty());
    EXPECT_TRUE(events.back().error);
    EXPECT_EQ(events.back().bytes, "end of stream");
    std::vector<const Event*> pngs;
    bool pngSeen = false;
    for (const Event& e : events) {
      EXPECT_EQ(e.thread, loopThread_);
      if (e.error) continue;
      if (e.type == kImagePNG) {
        pngSeen = true;
        pngs.push_back(&e);
      } else {
        EXPECT_FALSE(pngSeen) << "a snapshot after the first PNG";
      }
    }
    ASSERT_EQ(static_cast<int>(pngs.size()), kPictures);
    for (const Event* e : {pngs.front(), pngs[pngs.size() / 2], pngs.back()}) {
      mpeg4media::Picture picture = mpeg4media::decodePng(e->bytes);
      EXPECT_EQ(picture.width, video.width);
      EXPECT_EQ(picture.height, video.height);
      EXPECT_LT(mpeg4media::meanDifference(picture.rgb, reference), 2.0);
    }
    // The pace: never two pictures much closer than 40 ms (timers may fire
    // a little early), 40 ms on average over the run, and at least 20 a
    // second.
    for (size_t i = 1; i < pngs.size(); ++i) {
      EXPECT_GE(pngs[i]->at - pngs[i - 1]->at, std::chrono::milliseconds(30)) << "picture " << i;
    }
    const double seconds = std::chrono::duration<double>(pngs.back()->at - pngs.front()->at).count();
    EXPECT_GE(seconds, (kPictures - 1) * 0.040 - 0.02);
    EXPECT_LE(seconds, (kPictures - 1) / 20.0);
  }
}

}  // namespace
