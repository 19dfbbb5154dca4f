// The motion-JPEG decoder against the simulated camera, through a direct
// tunnel and through the forward tunnel of a simulated home network (the
// camera behind its gateway): pictures byte for byte under each stream
// knob, the errors and their texts, and stop.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera/LanDeviceCamera.h"
#include "camera/MJPEGClient.h"
#include "camera/VideoDecoder.h"
#include "core/config/GatewayClient.h"
#include "core/config/JsonRead.h"
#include "json/json.h"
#include "core/registry/exception.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/loop_fixture.h"
#include "support/peer_process.h"
#include "support/test_configuration.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/TunnelRegistry.h"

namespace {

using testsupport::CameraKnobs;
using testsupport::CameraServer;

// What a decoder reported, in order.
class Recorder : public VideoDecoderCallback {
 public:
  // Runs on the loop thread while the test thread polls the readers below. The hook is copied
  // under the lock and called after the lock is gone: a hook may stop the decoder or read this
  // recorder, and the mutex is not recursive, so calling it inside the block could deadlock.
  void onFrame(std::shared_ptr<VideoDecoder> decoder, std::string picture, ImageType type) override {
    std::function<void(const std::shared_ptr<VideoDecoder>&)> hook;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      pictures_.push_back(std::move(picture));
      if (type != kImageJPEG) ++wrongTypes_;
      hook = onFrameHook;
    }
    if (hook) hook(decoder);
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(message);
    picturesAtFirstError_ = pictures_.size();
  }

  // Returns a copy made under the lock, so a test can walk the pictures while a running stream
  // still appends to the original.
  std::vector<std::string> pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  // Gives the size without copying the pictures, which suits the polling loops that ask for it
  // again and again.
  std::size_t pictureCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_.size();
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  std::size_t picturesAtFirstError() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return picturesAtFirstError_;
  }
  int wrongTypes() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return wrongTypes_;
  }

  // Runs on the loop thread after each picture was recorded; set before start.
  std::function<void(const std::shared_ptr<VideoDecoder>&)> onFrameHook;

 private:
  // Guards the two vectors and both counters; mutable because the const readers lock it as well.
  mutable std::mutex mutex_;
  std::vector<std::string> pictures_;
  std::vector<std::string> errors_;
  std::size_t picturesAtFirstError_ = 0;
  int wrongTypes_ = 0;
};

// Starts from the default knobs and lets the caller change some, so that a table entry shows just
// what differs from a standard stream. The function runs before this returns, which is why callers
// may capture locals by reference.
CameraKnobs knobs(const std::function<void(CameraKnobs&)>& set) {
  CameraKnobs k;
  set(k);
  return k;
}

// The route a test runs over.
enum class Route { kDirect, kForward };

// Runs each test once per route. SetUp leaves a camera with default knobs and a tunnel to it; a
// test then changes the knobs, makes a decoder with make(), starts it, and reads what its Recorder
// collected. Knobs are camera state and stay until set again, so a test that needs the defaults
// back has to set them itself.
class MJPEGClientTest : public LoopTest, public ::testing::WithParamInterface<Route> {
 protected:
  // The first test compares the camera's cookies with the literals "12" and "1", so a change of
  // either id has to be made there too.
  static constexpr uint32_t kCamera = 12;  // the camera of the home network's camera scenario
  static constexpr uint32_t kGateway = 1;

  // A failed assertion here returns early and the test body is skipped, but TearDown still runs,
  // possibly with no tunnel made yet.
  void SetUp() override {
    LoopTest::SetUp();
    registerMJPEGClient();
    // With no source pictures there would be nothing to compare a stream with, so the tests fail
    // here instead of later.
    ASSERT_GT(CameraServer::frameCount(), 0u);
    auto config = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
    std::shared_ptr<GatewayClient> gateway;
    // On the direct route camera_ starts its own server and the gateway client stays empty. On the
    // forward route the home network already runs the camera, and camera_ just attaches to that
    // device's port and control port. After that both take knobs and report requests in the same
    // way.
    if (GetParam() == Route::kDirect) {
      std::string error;
      ASSERT_TRUE(camera_.start(CameraServer::kRecord, CameraKnobs(), &error)) << error;
      gateway = std::make_shared<GatewayClient>();
      config->setGatewayClient(gateway);
      tunnel_ = TunnelRegistry::instance().Create("TunnelViaDirect", config, gateway, nullptr);
    } else {
      const std::string scenario = CameraServer::homenetScenario(kCamera);
      ASSERT_FALSE(scenario.empty());
      ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
      camera_.attach(net_.device(kCamera).port, net_.device(kCamera).control);
      ASSERT_TRUE(camera_.setKnobs(CameraKnobs()));
      const testsupport::GatewayPorts ports = net_.gateway(kGateway);
      gateway = testsupport::makeGateway(kGateway, "3.4", ports.publicPort, false, 0, 0);
      config->setGatewayClient(gateway);
      tunnel_ = TunnelRegistry::instance().Create("TunnelViaForward", config, gateway, nullptr);
      // The forward route connects its tunnel here, before a test makes a decoder; the direct one
      // is used as created.
      tunnel_->connect();
    }
  }
  void TearDown() override {
    // The scales are static and would outlive the test. Putting them back here, and not at the end
    // of the tests that shorten them, also covers a test that left early through a failed
    // assertion.
    LongIntervals::setScaleForTesting(1.0f);
    LongIntervals::setReplyScaleForTesting(1.0f);
    // Null when SetUp failed before creating the tunnel. One test has closed it already by this
    // point, so close() has to bear a second call.
    if (tunnel_) tunnel_->close();
    LoopTest::TearDown();
  }

  // The camera's record at its port, with the viewer account given.
  std::shared_ptr<LanDeviceCamera> record(const std::string& user = CameraServer::kViewerUser,
                                          const std::string& pass = CameraServer::kViewerPass) {
    Json::Value v;
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and this function
    // has a result.
    EXPECT_TRUE(jsonread::parse(CameraServer::kRecord, &v));
    // Replaces the id of the fixed record with 12, the camera's id in the home network, so that
    // both routes describe the same device; RegisteredUnderBothKeys reads it back through
    // getDeviceId().
    v["lanDeviceId"] = kCamera;
    return std::make_shared<LanDeviceCamera>("camera", std::make_shared<GatewayClient>(),
                                             CameraServer::clientRecord(v, camera_.port(), user, pass));
  }

  // Creates a decoder but does not start it, which leaves the caller time to set the recorder's
  // hook. Without a camera it takes record() with the viewer account.
  std::shared_ptr<VideoDecoder> make(const std::shared_ptr<Recorder>& recorder,
                                     std::shared_ptr<LanDeviceCamera> camera = nullptr) {
    return VideoDecoderRegistry::instance().Create("MJPEG", camera ? camera : record(), tunnel_, recorder);
  }

  // Expects pictures 0..count-1 of the resolution, byte for byte.
  static void expectSourcePictures(const std::vector<std::string>& pictures, std::size_t count, bool low) {
    // Guards the indexing below. More pictures than count are accepted, since a stream runs on
    // until stop. A failure returns from this helper alone; the calling test continues.
    ASSERT_GE(pictures.size(), count);
    for (std::size_t i = 0; i < count; ++i) {
      // Compares inside ASSERT_TRUE instead of using ASSERT_EQ, which would print both JPEGs as
      // text on a mismatch; the index and the two sizes are reported instead.
      ASSERT_TRUE(pictures[i] == CameraServer::frame(low, i)) << "picture " << i << " differs (" << pictures[i].size()
                                                              << " bytes, source " << CameraServer::frame(low, i).size()
                                                              << ")";
    }
  }

  testsupport::HomeNet net_;
  CameraServer camera_;
  std::shared_ptr<Tunnel> tunnel_;
};

TEST_P(MJPEGClientTest, DeliversTheSourcePicturesInOrderUnderEachStreamKnob) {
  const struct {
    const char* name;
    CameraKnobs knobs;
    std::size_t count;  // fewer where each byte is a write of its own
    bool low;
  } cases[] = {
      {"standard", CameraKnobs(), 200, false},
      {"low resolution", CameraKnobs(), 200, true},
      {"boundary with dashes in the header", knobs([](CameraKnobs& k) { k.boundaryDashes = true; }), 200, false},
      {"quoted boundary with a parameter after it", knobs([](CameraKnobs& k) {
         k.boundaryQuoted = true;
         k.boundaryParams = ";x=y";
       }),
       200, false},
      {"preamble", knobs([](CameraKnobs& k) { k.preamble = "a preamble\r\n--frame is not here\r\n"; }), 200, false},
      {"no CRLF before a boundary", knobs([](CameraKnobs& k) { k.crlfBeforeBoundary = false; }), 200, false},
      {"lower-case part headers", knobs([](CameraKnobs& k) { k.headerCase = "lower"; }), 200, false},
      {"upper-case part headers", knobs([](CameraKnobs& k) { k.headerCase = "upper"; }), 200, false},
      {"no Content-Length", knobs([](CameraKnobs& k) { k.contentLength = "none"; }), 200, false},
      {"no Content-Length, no CRLF", knobs([](CameraKnobs& k) {
         // With neither a length nor a CRLF, the next boundary alone tells where a picture ends,
         // and it follows directly on the picture's last byte.
         k.contentLength = "none";
         k.crlfBeforeBoundary = false;
       }),
       200, false},
      {"Content-Length without a blank", knobs([](CameraKnobs& k) { k.contentLength = "noBlank"; }), 200, false},
      {"chunked", knobs([](CameraKnobs& k) { k.chunked = true; }), 200, false},
      {"chunked in writes of 7 bytes", knobs([](CameraKnobs& k) {
         k.chunked = true;
         k.writeSize = 7;
       }),
       10, false},
      {"writes of 1 byte", knobs([](CameraKnobs& k) { k.writeSize = 1; }), 3, false},
      {"writes of 7 bytes", knobs([](CameraKnobs& k) { k.writeSize = 7; }), 10, false},
      {"writes of 1000 bytes", knobs([](CameraKnobs& k) { k.writeSize = 1000; }), 200, false},
      {"five parts per write", knobs([](CameraKnobs& k) { k.partsPerWrite = 5; }), 200, false},
      {"25 parts per second", knobs([](CameraKnobs& k) { k.rate = 25; }), 25, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(camera_.setKnobs(c.knobs));
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = make(recorder);
    ASSERT_TRUE(decoder->start(c.low));
    EXPECT_EQ(decoder->isLowResolution(), c.low);
    // An error ends the wait too, so a broken case fails at once with its error text instead of
    // using up the waiting time.
    EXPECT_TRUE(eventually([&] { return recorder->pictureCount() >= c.count || !recorder->errors().empty(); }));
    // Stopping first keeps the recorder still for the checks below, and shows that a stop after
    // good pictures reports no error.
    decoder->stop();
    EXPECT_EQ(recorder->errors(), std::vector<std::string>());
    EXPECT_EQ(recorder->wrongTypes(), 0);
    expectSourcePictures(recorder->pictures(), c.count, c.low);
  }
  // Through the forward the camera sees the route's cookies.
  std::vector<testsupport::HomeNetRequest> log = camera_.requests();
  // An empty log would let the loop below pass without checking anything.
  ASSERT_FALSE(log.empty());
  for (const testsupport::HomeNetRequest& r : log) {
    // LD_ID carries the camera's id and GC_ID the gateway's. On the direct route both are expected
    // to be empty, so a cookie that leaked into a direct request fails as well.
    EXPECT_EQ(r.cookie("LD_ID"), GetParam() == Route::kForward ? "12" : "");
    EXPECT_EQ(r.cookie("GC_ID"), GetParam() == Route::kForward ? "1" : "");
  }
}

TEST_P(MJPEGClientTest, PicturesBeforeAStallArriveAndTheStallTimesOut) {
  LongIntervals::setScaleForTesting(0.02f);
  // 1.5 s without a byte: the first parts come through the forward's TLS
  // set-up, which a loaded machine held past 0.6 s (no picture came first).
  constexpr float kReplyScale = 0.05f;
  LongIntervals::setReplyScaleForTesting(kReplyScale);
  // The 1.5 s above at a scale of 0.05 means a full watchdog of 30 s; the other scale, 0.02, would
  // give the 0.6 s that proved too short. Computing it from the constant keeps the sleep further
  // down, twice this or 3 s, in step with the decoder.
  const std::chrono::duration<float> watchdog(MJPEGClient::kWatchdogSeconds * kReplyScale);
  // All five small parts in one write, so that reads hold several: each
  // must come out of the read that completed it.
  ASSERT_TRUE(camera_.setKnobs(knobs([](CameraKnobs& k) {
    k.stallAfter = 5;
    k.partsPerWrite = 5;
  })));
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<VideoDecoder> decoder = make(recorder);
  decoder->start(true);
  ASSERT_TRUE(eventually([&] { return !recorder->errors().empty(); }));
  EXPECT_EQ(recorder->errors(), std::vector<std::string>{"timeout"});
  // The count is taken when the error arrives, so 5 shows that the pictures were handed over
  // before the time-out and were not held back until it.
  EXPECT_EQ(recorder->picturesAtFirstError(), 5u);
  expectSourcePictures(recorder->pictures(), 5, true);
  // The ended stream reports nothing more, and stop then does nothing:
  // a timer left running would have fired twice meanwhile.
  std::this_thread::sleep_for(2 * watchdog);
  decoder->stop();
  EXPECT_EQ(recorder->errors().size(), 1u);
  EXPECT_EQ(recorder->pictureCount(), 5u);
}

// Ends the connection after four parts, with and without chunked transfer. The error text has to
// be the same for both, and the four complete pictures have to come before it.
TEST_P(MJPEGClientTest, ACloseAfterKPartsGivesKPicturesThenEndOfFile) {
  for (bool chunked : {false, true}) {
    SCOPED_TRACE(chunked ? "chunked" : "until close");
    ASSERT_TRUE(camera_.setKnobs(knobs([&](CameraKnobs& k) {
      k.closeAfter = 4;
      k.chunked = chunked;
    })));
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = make(recorder);
    decoder->start(false);
    ASSERT_TRUE(eventually([&] { return !recorder->errors().empty(); }));
    EXPECT_EQ(recorder->errors(), std::vector<std::string>{"TRANSPORT(End of file)"});
    EXPECT_EQ(recorder->picturesAtFirstError(), 4u);
    expectSourcePictures(recorder->pictures(), 4, false);
    // The stream has already ended by its own error, so neither of these calls has anything left
    // to stop; both must return quietly.
    decoder->stop();
    decoder->stop();
  }
}

TEST_P(MJPEGClientTest, ViewerAccessAndRefusedStreams) {
  const struct {
    const char* name;
    std::string auth, user, pass;
    // 0 leaves the stream to be served, subject to the login; another value is the status the
    // camera answers with, so 404 is expected as "HTTP(404)".
    int streamStatus;
    std::string error;  // empty: pictures
  } cases[] = {
      {"Basic with the viewer account", "basic", CameraServer::kViewerUser, CameraServer::kViewerPass, 0, ""},
      {"Digest with the viewer account", "digest", CameraServer::kViewerUser, CameraServer::kViewerPass, 0, ""},
      {"Basic with a wrong password", "basic", CameraServer::kViewerUser, "wrong", 0, "HTTP(401)"},
      {"Digest with a wrong password", "digest", CameraServer::kViewerUser, "wrong", 0, "HTTP(401)"},
      {"Basic without an account", "basic", "", "", 0, "HTTP(401)"},
      {"not found", "none", "", "", 404, "HTTP(404)"},
      {"unavailable", "none", "", "", 503, "HTTP(503)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(camera_.setKnobs(knobs([&](CameraKnobs& k) {
      k.auth = c.auth;
      k.streamStatus = c.streamStatus;
    })));
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = make(recorder, record(c.user, c.pass));
    decoder->start(false);
    if (c.error.empty()) {
      EXPECT_TRUE(eventually([&] { return recorder->pictureCount() >= 20 || !recorder->errors().empty(); }));
      EXPECT_EQ(recorder->errors(), std::vector<std::string>());
      expectSourcePictures(recorder->pictures(), 20, false);
    } else {
      ASSERT_TRUE(eventually([&] { return !recorder->errors().empty(); }));
      // The refused exchange is over: the camera sees its connection go.
      EXPECT_TRUE(eventually([&] { return camera_.openConnections() == 0; }));
      // Compared after the connection is gone, so a second error raised by the closing itself
      // would show up here as an extra entry.
      EXPECT_EQ(recorder->errors(), std::vector<std::string>{c.error});
      EXPECT_EQ(recorder->pictureCount(), 0u);
    }
    decoder->stop();
  }
}

TEST_P(MJPEGClientTest, HostileFramingGivesOneErrorAndEndsTheStream) {
  const struct {
    const char* name;
    CameraKnobs knobs;
    // An upper bound and not an exact count: the test accepts a stream that fails before its first
    // picture, but not one that goes on cutting pictures after the bad framing.
    std::size_t maxPictures;  // a short length still cuts a first (short) picture
  } cases[] = {
      {"short length", knobs([](CameraKnobs& k) { k.contentLength = "short"; }), 1},
      {"long length", knobs([](CameraKnobs& k) { k.contentLength = "long"; }), 1},
      {"negative length", knobs([](CameraKnobs& k) { k.contentLength = "negative"; }), 0},
      {"length 2^31-1", knobs([](CameraKnobs& k) { k.contentLength = "max"; }), 0},
      {"empty part Content-Type", knobs([](CameraKnobs& k) { k.partContentType = ""; }), 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(camera_.setKnobs(c.knobs));
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = make(recorder);
    decoder->start(false);
    ASSERT_TRUE(eventually([&] { return !recorder->errors().empty(); }));
    // The decoder has to drop the connection by itself on such an error, since stop() is not
    // called until the end of the case.
    EXPECT_TRUE(eventually([&] { return camera_.openConnections() == 0; }));
    // One copy serves the checks on the number and the text, and the ASSERT on the size protects
    // the access to errors[0].
    std::vector<std::string> errors = recorder->errors();
    ASSERT_EQ(errors.size(), 1u);
    // rfind with position 0 can match at the very start alone, which makes this a starts-with
    // test. The reason inside the parentheses is left open and is printed on a failure.
    EXPECT_EQ(errors[0].rfind("STREAM(", 0), 0u) << errors[0];
    EXPECT_LE(recorder->pictureCount(), c.maxPictures);
    decoder->stop();
  }
}

TEST_P(MJPEGClientTest, NoCallbackAfterStop) {
  // From another thread while pictures flow.
  {
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = make(recorder);
    decoder->start(false);
    ASSERT_TRUE(eventually([&] { return recorder->pictureCount() >= 3; }));
    decoder->stop();
    // Read right after stop() returns, so the test demands that no picture is still on its way to
    // the recorder by then. A callback that finished later would raise the count above this value.
    const std::size_t seen = recorder->pictureCount();
    // Waiting until the camera sees the connection go gives a late callback the time to show
    // itself before the count is compared.
    EXPECT_TRUE(eventually([&] { return camera_.openConnections() == 0; }));
    EXPECT_EQ(recorder->pictureCount(), seen);
    EXPECT_TRUE(recorder->errors().empty());
    decoder->stop();
  }
  // From the callback, with more parts waiting in the same piece.
  {
    ASSERT_TRUE(camera_.setKnobs(knobs([](CameraKnobs& k) { k.partsPerWrite = 5; })));
    auto recorder = std::make_shared<Recorder>();
    // The hook calls stop() on the loop thread from inside onFrame. Of the five parts written
    // together the first is delivered, and the other four have to be dropped even if they were
    // already read, hence the count of exactly 1 below.
    recorder->onFrameHook = [](const std::shared_ptr<VideoDecoder>& d) { d->stop(); };
    std::shared_ptr<VideoDecoder> decoder = make(recorder);
    decoder->start(false);
    ASSERT_TRUE(eventually([&] { return recorder->pictureCount() >= 1; }));
    EXPECT_TRUE(eventually([&] { return camera_.openConnections() == 0; }));
    EXPECT_EQ(recorder->pictureCount(), 1u);
    EXPECT_TRUE(recorder->errors().empty());
  }
  // Before start it does nothing: a start after it streams.
  {
    // The camera would otherwise still send five parts per write from the block before.
    ASSERT_TRUE(camera_.setKnobs(CameraKnobs()));
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = make(recorder);
    decoder->stop();
    decoder->start(false);
    EXPECT_TRUE(eventually([&] { return recorder->pictureCount() >= 3; }));
    decoder->stop();
    expectSourcePictures(recorder->pictures(), 3, false);
  }
}

// A stream whose request found no way out (its tunnel closed) times out
// unless stopped; once stopped it reports nothing, the time-out included.
TEST_P(MJPEGClientTest, StopWithoutAnExchangeEndsTheWatchdog) {
  LongIntervals::setScaleForTesting(0.02f);
  // 1.5 s without a byte: the first parts come through the forward's TLS
  // set-up, which a loaded machine held past 0.6 s (no picture came first).
  constexpr float kReplyScale = 0.05f;
  LongIntervals::setReplyScaleForTesting(kReplyScale);
  // Closed before either decoder starts, so neither gets a connection and the watchdog is the one
  // thing left that can end them.
  tunnel_->close();
  auto stopped = std::make_shared<Recorder>();
  std::shared_ptr<VideoDecoder> decoder = make(stopped);
  // Stopped straight after the start: stop() has no exchange to cancel here and must still end the
  // watchdog.
  decoder->start(false);
  decoder->stop();
  // A second stream, started later and left running, times out after the
  // first one's watchdog was due.
  auto running = std::make_shared<Recorder>();
  std::shared_ptr<VideoDecoder> control = make(running);
  control->start(false);
  // Both watchdogs have the same length and this one began later, so its time-out proves that the
  // stopped stream's moment has passed. That replaces a fixed sleep and makes the empty error list
  // below meaningful.
  ASSERT_TRUE(eventually([&] { return !running->errors().empty(); }));
  onLoop([] { return true; });
  EXPECT_EQ(running->errors(), std::vector<std::string>{"timeout"});
  EXPECT_TRUE(stopped->errors().empty());
  control->stop();
}

TEST_P(MJPEGClientTest, RegisteredUnderBothKeys) {
  registerMJPEGClient();  // a second call adds nothing and throws nothing
  for (const char* key : {"MJPEGClient", "MJPEG"}) {
    SCOPED_TRACE(key);
    auto recorder = std::make_shared<Recorder>();
    std::shared_ptr<VideoDecoder> decoder = VideoDecoderRegistry::instance().Create(key, record(), tunnel_, recorder);
    // The cast fails if a key is tied to another decoder class. The name checked next is the same
    // under both keys and equals neither of them.
    ASSERT_TRUE(std::dynamic_pointer_cast<MJPEGClient>(decoder));
    EXPECT_EQ(decoder->name(), "MJPEGVideoDecoder");
    EXPECT_EQ(decoder->getDeviceId(), kCamera);
  }
  // Keys are matched with their case: "mjpeg" is not "MJPEG" and throws instead of giving a null
  // decoder.
  EXPECT_THROW(VideoDecoderRegistry::instance().Create("mjpeg", record(), tunnel_, std::make_shared<Recorder>()),
               papa::unregistered_creator);
  // The audio controls leave a running stream alone.
  auto recorder = std::make_shared<Recorder>();
  std::shared_ptr<VideoDecoder> decoder = make(recorder);
  decoder->start(false);
  ASSERT_TRUE(eventually([&] { return recorder->pictureCount() >= 2; }));
  decoder->mute(true);
  decoder->setVolume(0.0f);
  // Taken after the audio calls, so the ten further pictures have to arrive with the stream muted
  // and its volume at zero; those from before do not count.
  const std::size_t seen = recorder->pictureCount();
  EXPECT_TRUE(eventually([&] { return recorder->pictureCount() >= seen + 10; }));
  decoder->stop();
  EXPECT_TRUE(recorder->errors().empty());
}

INSTANTIATE_TEST_SUITE_P(Routes, MJPEGClientTest, ::testing::Values(Route::kDirect, Route::kForward),
                         [](const ::testing::TestParamInfo<Route>& info) {
                           // Names the instances by route, as in
                           // Routes/MJPEGClientTest.NoCallbackAfterStop/Direct, so that a filter
                           // can pick one. GoogleTest wants these suffixes unique and made of
                           // letters, digits and underscores; a new Route value needs a name of
                           // its own here and a branch in SetUp.
                           return info.param == Route::kDirect ? "Direct" : "Forward";
                         });

}  // namespace
