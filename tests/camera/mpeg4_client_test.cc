// The MPEG-4/H.264 decoder on inputs made by the ffmpeg program: the
// snapshot preview until the first picture, every picture of the stream
// as a PNG of its size matching the program's own picture, the pace of the
// pictures, reports on the loop thread, stop against a stalled camera, and
// start/stop cycles that leave nothing behind.
#include "camera/MPEG4Client.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <future>
#include <memory>
#include <mutex>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "camera/LanDeviceCamera.h"
#include "camera/RtspRelay.h"
#include "camera/VideoDecoder.h"
#include "core/config/JsonRead.h"
#include "core/tunnel/tunnel_fixture.h"
#include "mpeg4_media.h"
#include "segment_files.h"
#include "picture_pace.h"
#include "support/sanitizers.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "support/proc_counts.h"
#include "support/recording_tunnel.h"
#include "support/rtsp_camera.h"
#include "core/tunnel/TunnelViaDirect.h"

namespace {

using testsupport::CameraServer;
using Clock = std::chrono::steady_clock;

// Intervals at a fifth: the watchdog after 6 s (well beyond a live
// camera's first picture, which waits for the probe), snapshots every 0.2 s.
constexpr float kScale = 0.2f;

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
  size_t size() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_.size();
  }
  int count(bool error, ImageType type) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const Event& e : events_) n += e.error == error && (error || e.type == type);
    return n;
  }
  // The first report's text, for failure messages.
  std::string firstError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (const Event& e : events_) {
      if (e.error) return e.bytes;
    }
    return "no report";
  }

 private:
  void add(Event e) {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(std::move(e));
  }
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

int decoderThreads() { return testsupport::threadsNamed("mpeg4-reader") + testsupport::threadsNamed("mpeg4-video"); }

// The times the PNGs reached the callback.
void expectPace(const std::vector<const Event*>& pngs) {
  std::vector<Clock::time_point> shown;
  for (const Event* e : pngs) shown.push_back(e->at);
  picturepace::expectPace(shown);
}

class MPEG4ClientTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    LongIntervals::setScaleForTesting(kScale);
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
    expectPace(pngs);
  }
}

// A preview that fails (the camera has no snapshot: 404) ends only the
// preview: the video's pictures come, and nothing is reported.
TEST_F(MPEG4ClientTest, AFailingPreviewDoesNotStopTheVideo) {
  testsupport::CameraKnobs knobs;
  knobs.snapshot = "notFound";
  ASSERT_TRUE(camera_.setKnobs(knobs));
  const std::string file = mpeg4media::make(dir_.path(), "h264.ts", {"h264", 320, 240}, 4.0);
  ASSERT_FALSE(file.empty());
  decoder_ = makeDecoder("H264", file, recorder_);
  ASSERT_TRUE(decoder_->start(false));
  // The preview's request is answered before the reader's probe ends.
  ASSERT_TRUE(camera_.waitForRequests(1));
  ASSERT_TRUE(eventually([&] { return recorder_->count(false, kImagePNG) >= 10; }));
  EXPECT_EQ(recorder_->count(false, kImageJPEG), 0);
  EXPECT_EQ(recorder_->count(true, kImagePNG), 0);
}

// The preview asks every second whatever interval still pictures of some
// camera left in the process-wide setting (15 s), and leaves the setting
// as it was.
TEST_F(MPEG4ClientTest, ThePreviewKeepsItsOwnInterval) {
  env_->setSetting("snapshotInterval", "15");
  const std::string pipe = dir_.path() + "/pipe";
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  decoder_ = makeDecoder("H264", pipe, recorder_);
  ASSERT_TRUE(decoder_->start(false));
  ASSERT_TRUE(eventually([&] { return recorder_->count(false, kImageJPEG) >= 3; }));
  const std::vector<testsupport::HomeNetRequest> shots = camera_.requestsFor("/snapshot.jpg");
  ASSERT_GE(shots.size(), 3u);
  // Two intervals within one of the setting's.
  EXPECT_LT(shots[2].atMs - shots[0].atMs, static_cast<int64_t>(15.0f * kScale * 1000));
  EXPECT_EQ(env_->getSetting("snapshotInterval"), "15");
  decoder_->stop();
  decoder_.reset();
  std::ofstream(pipe, std::ios::binary).close();  // lets the reader's open return
}

// While it lives, this process can open no further descriptor: the soft
// limit sits at the lowest free one.
class NoFreeDescriptor {
 public:
  NoFreeDescriptor() {
    getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest = dup(0);
    close(lowest);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(lowest);
    held_ = lowest >= 0 && setrlimit(RLIMIT_NOFILE, &limit) == 0;
  }
  ~NoFreeDescriptor() { setrlimit(RLIMIT_NOFILE, &saved_); }
  bool held() const { return held_; }

 private:
  rlimit saved_{};
  bool held_ = false;
};

// When the relay's listener cannot be made, start gives false, the relay's
// report comes on the loop thread, and no preview asks the camera for a
// snapshot (the recording tunnel would record its request, which needs no
// descriptor, before anything start posts has run).
TEST_F(MPEG4ClientTest, ARefusedListenerGivesFalseAndNoPreview) {
  // The sanitizers' own checks open a pipe to probe memory; without a free
  // descriptor every type check fails as if the object were invalid.
  if (testsupport::kAddressSanitizer) GTEST_SKIP() << "the sanitizers need the descriptors this test takes away";
  auto tunnel = std::make_shared<testsupport::RecordingTunnel>(false, testsupport::RtspScript());
  decoder_ = std::dynamic_pointer_cast<MPEG4Client>(
      VideoDecoderRegistry::instance().Create("H264", record(), tunnel, recorder_));
  ASSERT_NE(decoder_, nullptr);
  {
    NoFreeDescriptor exhausted;
    ASSERT_TRUE(exhausted.held());
    EXPECT_FALSE(decoder_->start(false));
  }
  ASSERT_TRUE(eventually([&] { return recorder_->count(true, kImagePNG) > 0; }));
  onLoop([] { return 0; });
  const std::vector<Event> events = recorder_->events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].bytes, RtspRelay::kListenerFailed);
  EXPECT_EQ(events[0].thread, loopThread_);
  EXPECT_EQ(tunnel->transcript(), std::vector<std::string>());
  EXPECT_EQ(decoderThreads(), 0);
}

// Without an input of its own the decoder reads through its relay, in the
// tunnel's mode: the camera gets the reader's requests up to PLAY (with
// the ICE channels on SETUP, or as the POST's decoded body), and the end of
// the camera's stream comes back as the relay's error, on the loop thread,
// alone.
TEST_F(MPEG4ClientTest, ReadsThroughItsRelay) {
  struct Case {
    const char* name;
    bool ice;
    const char* setupEntry;  // the transcript's SETUP begins so
    const char* error;
  };
  const Case cases[] = {
      {"ice", true, "SETUP rtsp://localhost:", "RTSP socket closed"},
      {"http", false, "decoded SETUP rtsp://localhost:", "End of file"},
  };
  const std::string sdp =
      "v=0\r\no=- 0 0 IN IP4 127.0.0.1\r\ns=live\r\nt=0 0\r\nm=video 0 RTP/AVP 96\r\n"
      "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\na=control:trackID=0\r\n";
  testsupport::RtspScript script;
  script.replies["OPTIONS"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nPublic: DESCRIBE, SETUP, PLAY\r\n\r\n";
  script.replies["DESCRIBE"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nContent-Type: application/sdp\r\n"
                               "Content-Length: " + std::to_string(sdp.size()) + "\r\n\r\n" + sdp;
  script.replies["SETUP"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nSession: 4711\r\n"
                            "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n";
  script.replies["PLAY"] = "RTSP/1.0 200 OK\r\nCSeq: %CSEQ%\r\nSession: 4711\r\n\r\n";
  script.httpHeader = "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nCache-Control: no-cache\r\n\r\n";
  script.endAfter = "PLAY";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto tunnel = std::make_shared<testsupport::RecordingTunnel>(c.ice, script);
    auto recorder = std::make_shared<Recorder>();
    decoder_ = std::dynamic_pointer_cast<MPEG4Client>(
        VideoDecoderRegistry::instance().Create("MPEG4", record(), tunnel, recorder));
    ASSERT_TRUE(decoder_->start(false));
    ASSERT_TRUE(eventually([&] { return recorder->count(true, kImagePNG) > 0; }));
    const std::vector<Event> events = recorder->events();
    EXPECT_EQ(events.back().bytes, c.error);
    EXPECT_EQ(events.back().thread, loopThread_);
    EXPECT_EQ(recorder->count(true, kImagePNG), 1);
    bool setup = false;
    for (const std::string& entry : tunnel->transcript()) setup = setup || entry.rfind(c.setupEntry, 0) == 0;
    EXPECT_TRUE(setup);
    decoder_->stop();
    decoder_.reset();
    EXPECT_TRUE(eventually([] { return decoderThreads() == 0; }));
  }
}

class MPEG4ClientRtspTest : public MPEG4ClientTest {
 protected:
  void SetUp() override {
    MPEG4ClientTest::SetUp();
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
  }

  // Starts a decoder of the mount and waits for its first PNG.
  void startLive(const std::string& mount) {
    decoder_ = makeDecoder("H264", rtsp_.url(mount), recorder_);
    ASSERT_TRUE(decoder_->start(false));
    ASSERT_TRUE(eventually([&] { return recorder_->count(false, kImagePNG) > 0; }))
        << recorder_->firstError();
  }

  testsupport::RtspCamera rtsp_;
};

// Every mount of the live camera: PNGs of its size matching the ffmpeg
// program's picture of the same mount, at 20 to 25 a second, after any
// preview snapshots and never followed by one.
TEST_F(MPEG4ClientRtspTest, ShowsTheLiveCamerasPictures) {
  const char* mounts[] = {testsupport::RtspCamera::kH264, testsupport::RtspCamera::kH264Low,
                          testsupport::RtspCamera::kMpeg4, testsupport::RtspCamera::kMpeg4Low};
  const int kPictures = 30;
  for (const char* mount : mounts) {
    SCOPED_TRACE(mount);
    int width = 0, height = 0;
    for (const testsupport::RtspMount& m : testsupport::RtspCamera::mounts()) {
      if (m.path == mount) width = m.width, height = m.height;
    }
    const std::string reference = mpeg4media::liveReference(rtsp_.url(mount), dir_.path() + "/reference.rgb");
    ASSERT_EQ(reference.size(), static_cast<size_t>(width * height * 3));

    auto recorder = std::make_shared<Recorder>();
    decoder_ = makeDecoder("MPEG4Client", rtsp_.url(mount), recorder);
    ASSERT_TRUE(decoder_->start(false));
    ASSERT_TRUE(eventually([&] { return recorder->count(false, kImagePNG) >= kPictures; }));
    decoder_->stop();
    decoder_.reset();

    std::vector<const Event*> pngs;
    const std::vector<Event> events = recorder->events();
    for (const Event& e : events) {
      EXPECT_FALSE(e.error) << e.bytes;
      EXPECT_EQ(e.thread, loopThread_);
      if (!e.error && e.type == kImagePNG) pngs.push_back(&e);
      if (!e.error && e.type == kImageJPEG) {
        EXPECT_TRUE(pngs.empty()) << "a snapshot after the first PNG";
      }
    }
    ASSERT_GE(static_cast<int>(pngs.size()), kPictures);
    for (const Event* e : {pngs.front(), pngs.back()}) {
      mpeg4media::Picture picture = mpeg4media::decodePng(e->bytes);
      EXPECT_EQ(picture.width, width);
      EXPECT_EQ(picture.height, height);
      EXPECT_LT(mpeg4media::meanDifference(picture.rgb, reference), 3.0);
    }
    expectPace(pngs);
  }
}

// A frozen camera answers nothing while its sockets stay open: stop
// returns at once and the reader and video threads are gone long before
// the read would time out; without a stop the watchdog reports "timeout" (scaled to 6 s),
// as the only error, on the loop thread, and a new start once the camera
// is back shows it again.
TEST_F(MPEG4ClientRtspTest, AFrozenCamera) {
  startLive(testsupport::RtspCamera::kH264);
  ASSERT_TRUE(rtsp_.freeze());
  // Whatever was under way reaches the decoder before the stop.
  const int pictures = recorder_->count(false, kImagePNG);
  ASSERT_TRUE(eventually([&] { return decoderThreads() == 2; }));
  // Both well inside the read's time-out, which a stop that waited on the
  // frozen socket would take (a loaded sanitizer build needs the margin).
  const auto halfReadTimeout = std::chrono::milliseconds(static_cast<int>(MPEG4Client::kReadTimeoutSeconds * 500));
  Clock::time_point before = Clock::now();
  decoder_->stop();
  EXPECT_LT(Clock::now() - before, halfReadTimeout);
  ASSERT_TRUE(eventually([] { return decoderThreads() == 0; }));
  EXPECT_LT(Clock::now() - before, halfReadTimeout);
  EXPECT_EQ(recorder_->count(true, kImagePNG), 0) << recorder_->events().back().bytes;
  EXPECT_GE(recorder_->count(false, kImagePNG), pictures);
  decoder_.reset();
  ASSERT_TRUE(rtsp_.thaw());

  // Left frozen, the camera is reported by the watchdog (6 s here).
  LongIntervals::setReplyScaleForTesting(kScale);
  auto recorder = std::make_shared<Recorder>();
  recorder_ = recorder;
  startLive(testsupport::RtspCamera::kH264);
  ASSERT_TRUE(rtsp_.freeze());
  before = Clock::now();
  ASSERT_TRUE(eventually([&] { return recorder->count(true, kImagePNG) > 0; }));
  const std::vector<Event> events = recorder->events();
  EXPECT_EQ(events.back().bytes, "timeout");
  EXPECT_EQ(events.back().thread, loopThread_);
  EXPECT_EQ(recorder->count(true, kImagePNG), 1);
  EXPECT_GE(Clock::now() - before,
            std::chrono::milliseconds(static_cast<int>(MPEG4Client::kWatchdogSeconds * kScale * 1000) - 500));
  // The restart the report calls for shows the thawed camera again (the
  // nominal watchdog from here: a loaded machine's gap is no report).
  LongIntervals::setReplyScaleForTesting(1.0f);
  decoder_->stop();
  decoder_.reset();
  ASSERT_TRUE(rtsp_.thaw());
  recorder_ = std::make_shared<Recorder>();
  startLive(testsupport::RtspCamera::kH264);
  EXPECT_EQ(recorder_->count(true, kImagePNG), 0);
}

// A camera that dies (its connections reset, its port refusing) is
// reported once, on the loop thread, after the pictures it sent before: a
// loaded machine may still be showing seconds of them (up to the reader's
// queue), so the report is awaited while pictures keep coming.
TEST_F(MPEG4ClientRtspTest, ACameraThatDiesIsReported) {
  startLive(testsupport::RtspCamera::kH264);
  ASSERT_TRUE(rtsp_.kill());
  for (size_t seen = 0; recorder_->count(true, kImagePNG) == 0;) {
    seen = recorder_->size();
    ASSERT_TRUE(eventually([&] { return recorder_->size() > seen; })) << "neither a picture nor a report";
  }
  const std::vector<Event> events = recorder_->events();
  EXPECT_TRUE(events.back().error);
  EXPECT_NE(events.back().bytes, "timeout");
  EXPECT_EQ(events.back().thread, loopThread_);
  EXPECT_EQ(recorder_->count(true, kImagePNG), 1);
}

// Twenty starts and stops, half of them at once and half after the first
// picture, leave no decoder thread and no descriptor behind.
TEST_F(MPEG4ClientRtspTest, StartStopCyclesLeaveNothingBehind) {
  // One cycle first, so the tunnel's pooled connection to the camera's
  // snapshots counts in the baseline.
  startLive(testsupport::RtspCamera::kH264Low);
  decoder_->stop();
  decoder_.reset();
  ASSERT_TRUE(eventually([] { return decoderThreads() == 0; }));
  const int descriptors = testsupport::descriptorCount();
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    auto recorder = std::make_shared<Recorder>();
    decoder_ = makeDecoder("H264", rtsp_.url(testsupport::RtspCamera::kH264Low), recorder);
    ASSERT_TRUE(decoder_->start(false));
    if (cycle % 2) {
      ASSERT_TRUE(eventually([&] { return recorder->count(false, kImagePNG) > 0; }));
    }
    decoder_->stop();
    decoder_.reset();
    EXPECT_EQ(recorder->count(true, kImagePNG), 0);
  }
  EXPECT_TRUE(eventually([] { return decoderThreads() == 0; }));
  EXPECT_TRUE(eventually([&] { return testsupport::descriptorCount() <= descriptors; })) << testsupport::descriptorCount() << " > " << descriptors;
}

// Record mode ("hls" = "true") on the live H.264 mount: no
// picture is shown, snapshots and then "timeout" reach the client, and the
// folder of "hls.path" holds one-second segments of the video alone that
// ffmpeg decodes; without a folder nothing is written.
TEST_F(MPEG4ClientRtspTest, RecordModeWritesSegmentsAndShowsNoPicture) {
  LongIntervals::setReplyScaleForTesting(kScale);  // the watchdog's 6 s ends each recording
  const unsigned kDevice = 41;  // record()'s
  // A first client of the camera waits for its media pipeline to load;
  // ffmpeg takes that wait, not the decoder's scaled read time-out.
  ASSERT_EQ(testsupport::runCommand({testsupport::findProgram("ffmpeg"), "-nostdin", "-loglevel", "error",
                                     "-rtsp_transport", "tcp", "-i", rtsp_.url(testsupport::RtspCamera::kH264),
                                     "-frames:v", "1", "-f", "null", "-"}),
            0);
  for (bool withFolder : {true, false}) {
    SCOPED_TRACE(withFolder ? "with a folder" : "without a folder");
    const std::string folder = dir_.path() + (withFolder ? "/segments" : "/unnamed");
    ASSERT_EQ(mkdir(folder.c_str(), 0755), 0);
    env_->setSetting("hls", "true");
    env_->setSetting("hls.path", withFolder ? folder : "");
    auto recorder = std::make_shared<Recorder>();
    decoder_ = makeDecoder("H264", rtsp_.url(testsupport::RtspCamera::kH264), recorder);
    ASSERT_TRUE(decoder_->start(false));
    ASSERT_TRUE(eventually([&] { return recorder->count(true, kImagePNG) > 0; }));
    decoder_->stop();
    decoder_.reset();
    // The video thread closes the last segment as it ends.
    ASSERT_TRUE(eventually([] { return decoderThreads() == 0; }));
    // The preview's snapshots may still come after the report.
    const std::vector<Event> events = recorder->events();
    auto report = std::find_if(events.begin(), events.end(), [](const Event& e) { return e.error; });
    ASSERT_NE(report, events.end());
    EXPECT_EQ(report->bytes, "timeout");
    EXPECT_EQ(recorder->count(true, kImagePNG), 1);
    EXPECT_EQ(recorder->count(false, kImagePNG), 0);
    EXPECT_GT(recorder->count(false, kImageJPEG), 0);

    if (!withFolder) {
      EXPECT_FALSE(segmentfiles::exists(segmentfiles::name("", kDevice, 0)));
      EXPECT_FALSE(segmentfiles::exists(segmentfiles::name(".", kDevice, 0)));
      EXPECT_FALSE(segmentfiles::exists(segmentfiles::name(folder, kDevice, 0)));
      continue;
    }
    // The watchdog's 6 s, less the time to the first packet: at least 3
    // segments; the last one ends where the recording stopped.
    int segments = 0;
    while (segmentfiles::exists(segmentfiles::name(folder, kDevice, segments))) ++segments;
    ASSERT_GE(segments, 3);
    for (int n = 0; n < segments; ++n) {
      const std::string segment = segmentfiles::name(folder, kDevice, n);
      SCOPED_TRACE(segment);
      std::map<std::string, std::string> words = segmentfiles::probe(segment, dir_.path());
      EXPECT_EQ(words["nb_streams"], "1");
      EXPECT_EQ(words["codec_type"], "video");
      ASSERT_FALSE(words["duration"].empty());
      // The first segment also holds the live pipeline's uneven start.
      if (n > 0 && n + 1 < segments) {
        EXPECT_NEAR(std::stod(words["duration"]), 1.0, 0.1);
      } else {
        EXPECT_LT(std::stod(words["duration"]), 2.0);
      }
      EXPECT_EQ(segmentfiles::decodeErrors(segment, dir_.path()), "");
    }
  }
}

}  // namespace
