// The snapshot decoder against the simulated camera through the direct
// tunnel: polling at the interval of the setting with at most one request
// in flight (the camera's log), what reaches the callback of each kind of
// reply, failed requests, and stop.
#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/LanDeviceCamera.h"
#include "camera/MultipartCutter.h"
#include "camera/SnapshotClient.h"
#include "camera/VideoDecoder.h"
#include "support/peak_resident.h"
#include "core/config/JsonRead.h"
#include "core/tunnel/tunnel_fixture.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "support/scripted_server.h"
#include "core/tunnel/TunnelViaDirect.h"

namespace {

using testsupport::CameraKnobs;
using testsupport::CameraServer;
using testsupport::HomeNet;
using testsupport::HomeNetRequest;

// Intervals run at a quarter (the tunnels' scale): 1 s is 250 ms.
constexpr float kScale = 0.25f;

int64_t scaledMs(float nominalSeconds) { return static_cast<int64_t>(nominalSeconds * kScale * 1000.0f); }

class Recorder : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string picture, ImageType type) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) ++late_;
    frames_.push_back(picture);
    types_.push_back(type);
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) ++late_;
    errors_.push_back(message);
  }
  // From now on every event is one too many.
  void markStopped() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
  }
  std::vector<std::string> frames() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }
  std::vector<ImageType> types() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return types_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  int late() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return late_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> frames_;
  std::vector<ImageType> types_;
  std::vector<std::string> errors_;
  bool stopped_ = false;
  int late_ = 0;
};

class SnapshotClientTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    LongIntervals::setScaleForTesting(kScale);
    registerSnapshotClient();
    recorder_ = std::make_shared<Recorder>();
  }
  void TearDown() override {
    if (decoder_) decoder_->stop();
    decoder_.reset();
    TunnelTest::TearDown();
  }

  // Starts a camera with the first knobs, in place of one started before.
  void startCamera(const CameraKnobs& knobs) {
    camera_ = std::make_unique<CameraServer>();
    std::string error;
    ASSERT_TRUE(camera_->start(CameraServer::kRecord, knobs, &error)) << error;
  }

  // The client's record of the camera as the service lists it: the camera's
  // own record, its address, and the viewer's account with that password.
  Json::Value clientRecord(Json::Value r, const std::string& viewerPass = CameraServer::kViewerPass) const {
    return CameraServer::clientRecord(std::move(r), camera_->port(), CameraServer::kViewerUser, viewerPass);
  }

  std::shared_ptr<LanDeviceCamera> record(const std::string& viewerPass = CameraServer::kViewerPass) const {
    Json::Value r;
    EXPECT_TRUE(jsonread::parse(CameraServer::kRecord, &r));
    r["lanDeviceId"] = 41;
    return std::make_shared<LanDeviceCamera>("camera", testsupport::makeGateway(7, "3.2", 0, false, 0, 0),
                                             clientRecord(r, viewerPass));
  }

  std::shared_ptr<VideoDecoder> makeDecoder(std::shared_ptr<LanDeviceCamera> camera) {
    tunnel_ = std::dynamic_pointer_cast<TunnelViaDirect>(
        make("TunnelViaDirect", testsupport::makeGateway(7, "3.2", 0, false, 0, 0)));
    return VideoDecoderRegistry::instance().Create("SnapshotVideoDecoder", std::move(camera), tunnel_, recorder_);
  }

  // Sets the interval and starts a decoder of the camera.
  void startDecoder(const std::string& interval, bool low = false,
                    const std::string& viewerPass = CameraServer::kViewerPass) {
    env_->setSetting("snapshotInterval", interval);
    decoder_ = makeDecoder(record(viewerPass));
    ASSERT_TRUE(decoder_->start(low));
  }

  // The log once it holds count requests.
  std::vector<HomeNetRequest> waitForRequests(size_t count) const {
    EXPECT_TRUE(camera_->waitForRequests(count)) << "only " << camera_->requests().size();
    return camera_->requests();
  }

  // Waits for what the loop is doing now to finish.
  void drainLoop() {
    onLoop([] { return 0; });
  }

  std::unique_ptr<CameraServer> camera_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<TunnelViaDirect> tunnel_;
  std::shared_ptr<VideoDecoder> decoder_;
};

int64_t median(std::vector<int64_t> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A request goes out at start and then one each interval. The setting is
// seconds; what is no number above 0 gives 1 s, and nothing polls faster
// than every 0.1 s. The camera logs a request when it has read it, so each
// gap also holds the difference of two transit times: the gaps are judged
// after the first request (which waits for its connection), as a mean
// against too short an interval and as a median against too long a one.
TEST_F(SnapshotClientTest, PollsAtTheIntervalOfTheSetting) {
  struct Case {
    const char* setting;
    float seconds;
  };
  const Case cases[] = {{"0.5", 0.5f}, {"", 1.0f},   {"abc", 1.0f},  {"-1", 1.0f},
                        {"0", 1.0f},   {"1x", 1.0f}, {"0.01", 0.1f}, {"2", 2.0f}};
  startCamera(CameraKnobs());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("setting \"") + c.setting + "\"");
    ASSERT_TRUE(camera_->clearLog());
    startDecoder(c.setting);
    const std::vector<HomeNetRequest> log = waitForRequests(6);
    decoder_->stop();
    decoder_.reset();
    ASSERT_GE(log.size(), 6u);
    std::vector<int64_t> gaps;
    for (size_t i = 2; i < 6; ++i) gaps.push_back(log[i].atMs - log[i - 1].atMs);
    const int64_t interval = scaledMs(c.seconds);
    EXPECT_GE((log[5].atMs - log[1].atMs) / 4, interval / 2) << "interval " << interval << " ms";
    EXPECT_LE(median(gaps), interval * 3 / 2 + 50) << "interval " << interval << " ms";
    // Let the last request end before the next case reads the log.
    ASSERT_TRUE(eventually([&] {
      std::vector<HomeNetRequest> now = camera_->requests();
      return std::all_of(now.begin(), now.end(), [](const HomeNetRequest& r) { return r.doneMs != 0; });
    }));
  }
}

// A camera slower than the interval gets its next request only once it
// has answered the last one, and then at the next poll; every answer
// arrives as a picture.
TEST_F(SnapshotClientTest, NeverTwoRequestsInFlight) {
  CameraKnobs slow;
  slow.snapshotDelayMs = static_cast<int>(scaledMs(0.5f) * 3);
  startCamera(slow);
  startDecoder("0.5");
  const std::vector<HomeNetRequest> log = waitForRequests(5);
  ASSERT_GE(log.size(), 5u);
  for (size_t i = 1; i < log.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    ASSERT_NE(log[i - 1].doneMs, 0);
    EXPECT_GE(log[i].atMs, log[i - 1].doneMs);
    EXPECT_LE(log[i].atMs - log[i - 1].doneMs, scaledMs(0.5f) + 200);
  }
  ASSERT_TRUE(eventually([&] { return recorder_->frames().size() >= 4; }));
  const std::vector<std::string> frames = recorder_->frames();
  for (size_t k = 0; k < 4; ++k) EXPECT_TRUE(frames[k] == CameraServer::frame(false, k)) << "picture " << k;
  EXPECT_TRUE(recorder_->errors().empty());
}

// What of each kind of reply reaches the callback: whole pictures as sent
// (also in a body the camera ends by closing), a trailing line end cut off, a picture with a thumbnail in its headers
// whole, HTML not at all while the polling goes on.
TEST_F(SnapshotClientTest, DeliversWholePicturesOnly) {
  struct Case {
    const char* snapshot;
    bool low;
    bool closeDelimited;  // the body ends where the camera closes
    bool pictures;
    bool thumbnail;
  };
  const Case cases[] = {{"jpeg", false, false, true, false},        {"jpeg", true, false, true, false},
                        {"jpeg", false, true, true, false},         {"trailingCrlf", false, false, true, false},
                        {"thumbnail", false, false, true, true},    {"html", false, false, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.snapshot) + (c.low ? " low" : "") + (c.closeDelimited ? " close-delimited" : ""));
    CameraKnobs knobs;
    knobs.snapshot = c.snapshot;
    knobs.snapshotCloseDelimited = c.closeDelimited;
    recorder_ = std::make_shared<Recorder>();
    startCamera(knobs);
    startDecoder("0.5", c.low);
    // A request is sent only once the one before was answered and handled.
    const std::vector<HomeNetRequest> log = waitForRequests(4);
    for (const HomeNetRequest& r : log) {
      EXPECT_EQ(r.target, c.low ? "/snapshot.jpg?size=low" : "/snapshot.jpg");
    }
    EXPECT_TRUE(recorder_->errors().empty());
    if (!c.pictures) {
      EXPECT_TRUE(recorder_->frames().empty());
    } else {
      const std::vector<std::string> frames = recorder_->frames();
      ASSERT_GE(frames.size(), 3u);
      for (size_t k = 0; k < 3; ++k) {
        const std::string sent = c.thumbnail ? CameraServer::thumbnailSnapshot(k) : CameraServer::frame(c.low, k);
        EXPECT_TRUE(frames[k] == sent) << "picture " << k << ": " << frames[k].size() << " bytes, sent "
                                       << sent.size();
        EXPECT_EQ(recorder_->types()[k], kImageJPEG);
      }
    }
    decoder_->stop();
    decoder_.reset();
  }
}

// A request that fails is reported once, with the HTTP client's text (the
// status of a complete answer that is not 2xx), and ends the polling.
TEST_F(SnapshotClientTest, AFailedRequestIsOneErrorAndTheLast) {
  struct Case {
    const char* what;
    const char* snapshot;
    const char* auth;
    const char* viewerPass;
    const char* error;
  };
  const Case cases[] = {{"no snapshot there", "notFound", "none", CameraServer::kViewerPass, "404 NOT FOUND"},
                        {"a wrong password", "jpeg", "basic", "not-the-secret", "401"},
                        {"a wrong password, digest", "jpeg", "digest", "not-the-secret", "401"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    CameraKnobs knobs;
    knobs.snapshot = c.snapshot;
    knobs.auth = c.auth;
    recorder_ = std::make_shared<Recorder>();
    startCamera(knobs);
    startDecoder("0.5", false, c.viewerPass);
    ASSERT_TRUE(eventually([&] { return !recorder_->errors().empty(); }));
    const size_t sent = camera_->requests().size();
    // Six intervals: a poll still running would have asked again.
    std::this_thread::sleep_for(std::chrono::milliseconds(scaledMs(0.5f) * 6));
    EXPECT_EQ(recorder_->errors(), std::vector<std::string>{c.error});
    EXPECT_TRUE(recorder_->frames().empty());
    EXPECT_EQ(camera_->requests().size(), sent);
    decoder_->stop();
    decoder_.reset();
  }
}

// A reply that arrives after stop reaches no callback, and no poll follows.
TEST_F(SnapshotClientTest, AReplyAfterStopReportsNothing) {
  CameraKnobs slow;
  slow.snapshotDelayMs = static_cast<int>(scaledMs(0.5f) * 3);
  startCamera(slow);
  startDecoder("0.5");
  waitForRequests(1);
  decoder_->stop();
  recorder_->markStopped();
  // The answer leaves the camera, the tunnel takes its transport back, and
  // the reply's handling ends with the loop's current work.
  ASSERT_TRUE(eventually([&] {
    std::vector<HomeNetRequest> log = camera_->requests();
    return !log.empty() && log[0].doneMs != 0;
  }));
  ASSERT_TRUE(eventually([&] { return tunnel_->sessions().activeCount() == 0; }));
  drainLoop();
  EXPECT_EQ(recorder_->late(), 0);
  EXPECT_TRUE(recorder_->frames().empty());
  EXPECT_TRUE(recorder_->errors().empty());
  EXPECT_EQ(camera_->requests().size(), 1u);
}

// Stopped while pictures keep coming, a decoder reports nothing once stop
// has returned.
TEST_F(SnapshotClientTest, StopEndsTheReportsAtOnce) {
  startCamera(CameraKnobs());
  for (int round = 0; round < 8; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    recorder_ = std::make_shared<Recorder>();
    startDecoder("0.1");
    ASSERT_TRUE(eventually([&] { return recorder_->frames().size() >= 2; }));
    // Each round stops at another point of the 25 ms cycle, not always
    // just after a picture.
    std::this_thread::sleep_for(std::chrono::milliseconds(4 * round));
    decoder_->stop();
    recorder_->markStopped();
    const size_t sent = camera_->requests().size();
    ASSERT_TRUE(eventually([&] { return tunnel_->sessions().activeCount() == 0; }));
    drainLoop();
    EXPECT_EQ(recorder_->late(), 0);
    EXPECT_LE(camera_->requests().size(), sent + 1) << "a request may have been on its way";
    decoder_.reset();
  }
}

// A camera whose URL cannot be read, or no runtime object: start answers
// false, nothing is thrown and nothing is reported.
TEST_F(SnapshotClientTest, StartThatCannotRequestFailsQuietly) {
  Json::Value r;
  r["lanDeviceId"] = 5;
  auto nowhere = std::make_shared<LanDeviceCamera>("camera", testsupport::makeGateway(7, "3.2", 0, false, 0, 0), r);
  env_->setSetting("snapshotInterval", "0.5");
  decoder_ = makeDecoder(nowhere);
  bool started = true;
  EXPECT_NO_THROW(started = decoder_->start(false));
  EXPECT_FALSE(started);
  drainLoop();
  EXPECT_TRUE(recorder_->frames().empty());
  EXPECT_TRUE(recorder_->errors().empty());
}

// Hostile cameras whose answer is larger than any picture: the request
// fails once at the bound (at the header when the length says so), the
// client leaves the connection, and the polling ends.
TEST_F(SnapshotClientTest, AnAnswerAboveTheBoundFailsAtOnce) {
  const std::string piece(1 << 20, '\xAB');
  const struct {
    const char* name;
    std::string head;
    int megabytes;  // sent after the header, then the peer waits
    bool allSent;   // the peer is waiting when the client leaves
    // (a length alone is refused at the header: the rest of the body, in
    // flight then, would meet a closed connection)
  } cases[] = {
      {"4 GiB announced", "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nContent-Length: 4294967295\r\n\r\n", 0,
       true},
      {"512 MiB error page", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 536870912\r\n\r\n", 0, true},
      {"unannounced, past the bound", "HTTP/1.1 200 OK\r\nContent-Type: image/jpeg\r\nConnection: close\r\n\r\n",
       24, false},
      {"chunked, past the bound", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n", 24, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const bool chunked = std::string(c.name).rfind("chunked", 0) == 0;
    std::string body;
    for (int i = 0; i < c.megabytes; ++i) {
      if (chunked) body += "100000\r\n";
      body += piece;
      if (chunked) body += "\r\n";
    }
    testsupport::ScriptedReply reply;
    reply.prefix = c.head;
    reply.bytes = body;
    reply.pieceSize = 64 * 1024;
    reply.after = testsupport::ScriptedReply::After::kHold;
    testsupport::ScriptedServer peer({reply});
    ASSERT_TRUE(peer.start());
    Json::Value r;
    EXPECT_TRUE(jsonread::parse(CameraServer::kRecord, &r));
    r["lanDeviceId"] = 41;
    auto camera = std::make_shared<LanDeviceCamera>(
        "camera", testsupport::makeGateway(7, "3.2", 0, false, 0, 0),
        CameraServer::clientRecord(r, peer.port(), CameraServer::kViewerUser, CameraServer::kViewerPass));
    recorder_ = std::make_shared<Recorder>();
    env_->setSetting("snapshotInterval", "0.5");
    decoder_ = makeDecoder(camera);
    ASSERT_TRUE(decoder_->start(false));
    ASSERT_TRUE(eventually([&] { return !recorder_->errors().empty(); }));
    if (c.allSent) {
      EXPECT_TRUE(eventually([&] { return peer.closedByClient() == 1; }));
    }
    drainLoop();
    EXPECT_EQ(recorder_->errors(), std::vector<std::string>{"body too large"});
    EXPECT_TRUE(recorder_->frames().empty());
    EXPECT_EQ(peer.requests().size(), 1u);
    decoder_->stop();
    decoder_.reset();
  }
}

// A camera whose snapshot path streams without end, as fast as the client
// takes it: the request fails at the bound with its connection closed, and
// the process's memory rises by the bound and a little at most.
TEST_F(SnapshotClientTest, AnEndlessAnswerKeepsMemoryBounded) {
  const struct {
    const char* name;
    bool chunked;
  } cases[] = {{"close-delimited", false}, {"chunked", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CameraKnobs knobs;
    knobs.rate = 0;  // as fast as the client reads
    knobs.chunked = c.chunked;
    ASSERT_NO_FATAL_FAILURE(startCamera(knobs));
    Json::Value r;
    ASSERT_TRUE(jsonread::parse(CameraServer::kRecord, &r));
    r["lanDeviceId"] = 41;
    r["videoStreamParams"]["snapshotPath"] = r["videoStreamParams"]["path"];
    auto camera = std::make_shared<LanDeviceCamera>("camera", testsupport::makeGateway(7, "3.2", 0, false, 0, 0),
                                                    clientRecord(r));
    recorder_ = std::make_shared<Recorder>();
    env_->setSetting("snapshotInterval", "15");
    PeakResident peak(MultipartCutter::kMaxPartBytes);
    ASSERT_TRUE(peak.reset());
    decoder_ = makeDecoder(camera);
    ASSERT_TRUE(decoder_->start(false));
    // Memory past the allowance ends the wait too: the test fails then
    // without taking the machine's memory.
    EXPECT_TRUE(eventually([&] { return !recorder_->errors().empty() || peak.overAllowance(); }));
    const bool over = peak.overAllowance();
    EXPECT_FALSE(over) << peak.grownBytes() << " bytes";
    if (over) camera_.reset();  // ends the flood
    if (camera_) {
      EXPECT_TRUE(eventually([&] { return camera_->openConnections() == 0; }));
    }
    drainLoop();
    EXPECT_EQ(recorder_->errors(), std::vector<std::string>{"body too large"});
    EXPECT_TRUE(recorder_->frames().empty());
    decoder_->stop();
    decoder_.reset();
  }
}

// Through the gateway's forward on the home network: the pictures as the
// camera made them, one request at a time, each with the client's cookies.
class SnapshotForwardTest : public SnapshotClientTest {
 protected:
  static constexpr uint32_t kCamera = 12;

  void SetUp() override {
    SnapshotClientTest::SetUp();
    const std::string scenario = CameraServer::homenetScenario(kCamera, &record_);
    ASSERT_FALSE(scenario.empty());
    ASSERT_TRUE(record_.isObject());
    ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
    camera_ = std::make_unique<CameraServer>();
    camera_->attach(net_.device(kCamera).port, net_.device(kCamera).control);
  }

  HomeNet net_;
  Json::Value record_;
};

TEST_F(SnapshotForwardTest, PicturesArriveThroughTheForward) {
  const testsupport::GatewayPorts gateway = net_.gateway(1);
  config_ = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
  auto gc = testsupport::makeGateway(1, "3.4", gateway.publicPort, false, 0, 0);
  auto camera = std::make_shared<LanDeviceCamera>("camera", gc, clientRecord(record_));
  config_->addLanDevice(camera);
  env_->setSetting("snapshotInterval", "0.5");
  decoder_ = VideoDecoderRegistry::instance().Create("snapshot", camera, make("TunnelViaForward", gc), recorder_);
  ASSERT_TRUE(decoder_->start(false));

  ASSERT_TRUE(eventually([&] { return recorder_->frames().size() >= 3; })) << recorder_->errors().size();
  decoder_->stop();
  const std::vector<std::string> frames = recorder_->frames();
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(frames[k] == CameraServer::frame(false, k)) << "picture " << k;
  EXPECT_TRUE(recorder_->errors().empty());
  const std::vector<HomeNetRequest> log = camera_->requests();
  ASSERT_GE(log.size(), 3u);
  for (size_t i = 0; i < log.size(); ++i) {
    SCOPED_TRACE("request " + std::to_string(i));
    EXPECT_EQ(log[i].target, "/snapshot.jpg");
    EXPECT_EQ(log[i].cookie("JSESSIONID"), "SESSION-OWNER");
    EXPECT_EQ(log[i].cookie("GC_ID"), "1");
    EXPECT_EQ(log[i].cookie("LD_ID"), "12");
    if (i > 0) {
      EXPECT_GE(log[i].atMs, log[i - 1].doneMs);
    }
  }
}

TEST(SnapshotClientWithoutRuntime, StartFailsQuietly) {
  Json::Value r;
  r["lanDeviceId"] = 5;
  r["ipAddress"] = "127.0.0.1";
  r["port"] = 9;
  auto camera = std::make_shared<LanDeviceCamera>("camera", testsupport::makeGateway(7, "3.2", 0, false, 0, 0), r);
  auto recorder = std::make_shared<Recorder>();
  auto decoder = std::make_shared<SnapshotClient>(camera, nullptr, recorder);
  bool started = true;
  EXPECT_NO_THROW(started = decoder->start(false));
  EXPECT_FALSE(started);
  decoder->stop();
  EXPECT_TRUE(recorder->errors().empty());
}

}  // namespace
