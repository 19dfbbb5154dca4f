// Live H.264 and MPEG-4 video through the plain functions, as the camera
// application asks for it, from the simulated RTSP camera behind the
// simulated home network, in the four ways such a camera is reached: over
// HTTP through the gateway's forward to the camera's own RTSP over HTTP
// ("native"), or to the gateway's bridge for a camera without it
// ("bridge"); over the ICE tunnel to a gateway only ICE reaches, plain
// (2.9) or sealed (3.5 with a key). One network per set-up.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "camera/kvv.h"
#include "camera/mpeg4_media.h"
#include "camera/picture_pace.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/ice_gateway.h"
#include "support/peer_process.h"
#include "support/privilege.h"
#include "support/proc_counts.h"
#include "support/rtsp_camera.h"
#include "core/timer/LongIntervals.h"

namespace testsupport {
namespace {

using Clock = std::chrono::steady_clock;

// What the handle's callbacks received.
class Received {
 public:
  struct Picture {
    bool png;
    std::string bytes;
    Clock::time_point at;
  };

  static void onCheck(void* context, unsigned camera, bool ok) {
    Received* r = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(r->mutex_);
    if (ok) r->ready_.push_back(camera);
  }
  static void onPicture(void* context, unsigned camera, const char* data, unsigned length) {
    Received* r = static_cast<Received*>(context);
    static const char kPngSignature[] = "\x89PNG\r\n\x1a\n";
    std::string bytes(data, length);
    const bool png = bytes.compare(0, 8, kPngSignature, 8) == 0;
    std::lock_guard<std::mutex> lock(r->mutex_);
    r->pictures_.push_back({camera, Picture{png, std::move(bytes), Clock::now()}});
  }
  static void onError(void* context, unsigned camera, const char* text) {
    Received* r = static_cast<Received*>(context);
    std::lock_guard<std::mutex> lock(r->mutex_);
    r->errors_.push_back(std::to_string(camera) + ": " + text);
  }

  bool ready(unsigned camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    for (unsigned id : ready_) {
      if (id == camera) return true;
    }
    return false;
  }
  std::vector<Picture> pictures(unsigned camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Picture> found;
    for (const auto& p : pictures_) {
      if (p.first == camera) found.push_back(p.second);
    }
    return found;
  }
  // Counted without copying: polled while pictures arrive.
  int pngs(unsigned camera) const {
    std::lock_guard<std::mutex> lock(mutex_);
    int n = 0;
    for (const auto& p : pictures_) n += p.first == camera && p.second.png;
    return n;
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }
  void clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    ready_.clear();
    pictures_.clear();
    errors_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<unsigned> ready_;
  std::vector<std::pair<unsigned, Picture>> pictures_;
  std::vector<std::string> errors_;
};

enum class Reach { kNative, kBridge, kIce };

struct SetUpCase {
  const char* name;
  Reach reach;
  const char* gatewayVersion;  // ICE: 2.9 never seals, 3.5 seals with its key
};

void PrintTo(const SetUpCase& c, std::ostream* os) { *os << c.name; }

// The camera streaming one codec, and its low-resolution mount.
struct Stream {
  unsigned camera;
  bool low;
  const char* mount;
};

class KvvVideoTest : public ::testing::TestWithParam<SetUpCase> {
 protected:
  static constexpr unsigned kH264Camera = 12;
  static constexpr unsigned kMpeg4Camera = 13;
  static constexpr uint32_t kGateway = 1;
  // Preview snapshots every 0.2 s.
  static constexpr float kScale = 0.2f;

  void SetUp() override {
    if (ice()) SKIP_WITHOUT_TUN();  // the gateway's ICE side runs in a namespace
    LongIntervals::setScaleForTesting(kScale);
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
    std::vector<Json::Value> cameras = {camera(kH264Camera, "H264", RtspCamera::kH264, RtspCamera::kH264Low),
                                        camera(kMpeg4Camera, "MPEG4", RtspCamera::kMpeg4, RtspCamera::kMpeg4Low)};
    if (ice()) {
      IceHomeNetOptions options;
      options.gateways[0].id = kGateway;
      options.gateways[0].version = GetParam().gatewayVersion;
      options.gateways[0].forward = "none";  // a 2.9 gateway's forward would serve unverified
      // The tunnel's liveness window runs scaled (6 s); keep-alives at the
      // nominal 10 s would leave it to other traffic, which stops while
      // the test makes its reference picture: a loaded machine took longer.
      options.gateways[0].keepAliveMs = 1000;
      options.devices = cameras;
      ASSERT_TRUE(ice_.start(options)) << ice_.output();
      serviceUrl_ = ice_.serviceBaseUrl();
    } else {
      ASSERT_TRUE(net_.startWithText(httpScenario(cameras))) << net_.output();
      serviceUrl_ = net_.serviceBaseUrl();
    }
    ASSERT_NO_FATAL_FAILURE(open());
  }
  void TearDown() override {
    close();
    LongIntervals::setScaleForTesting(1.0f);
  }

  // A handle whose client has found both cameras reachable.
  void open() {
    received_.clear();
    handle_ = kvv_create(&received_, serviceUrl_.c_str(), "SESSION-OWNER");
    ASSERT_NE(handle_, nullptr);
    kvv_setCallbacks(handle_, Received::onCheck, Received::onPicture, nullptr, nullptr, Received::onError);
    ASSERT_TRUE(waitUntil([&] { return received_.ready(kH264Camera) && received_.ready(kMpeg4Camera); }))
        << output();
  }
  // Ends the handle and the runtime object with it.
  void close() {
    if (handle_) {
      kvv_disconnect(handle_);
      kvv_destroy(handle_);
      handle_ = nullptr;
    }
    kvv_terminate(nullptr);
  }

  bool ice() const { return GetParam().reach == Reach::kIce; }

  // The camera scenario's camera as `id`, streaming the RTSP camera's
  // mounts in its own encoding; only a native camera has RTSP over HTTP.
  Json::Value camera(unsigned id, const char* encoding, const std::string& mount, const std::string& lowMount) const {
    Json::Value d;
    CameraServer::homenetScenario(kH264Camera, &d);
    d["_gateway"] = kGateway;
    d["lanDeviceId"] = id;
    d["mac"] = "02:00:00:00:01:" + std::to_string(id);
    d["videoEncoding"] = encoding;
    Json::Value& stream = d["videoStreamParams"];
    stream["path"] = stream["pathRTSPOverHTTPGET"] = mount.substr(1);
    stream["pathLow"] = stream["pathLowRTSPOverHTTPGET"] = lowMount.substr(1);
    stream["rtspPort"] = rtsp_.port();
    stream["hasNativeRtspOverHttp"] = GetParam().reach != Reach::kBridge;
    return d;
  }

  // The camera scenario (a 3.4 gateway reached by its forward) with the
  // cameras in place of its devices.
  static std::string httpScenario(const std::vector<Json::Value>& cameras) {
    Json::Value scenario;
    std::string text = CameraServer::homenetScenario(kH264Camera);
    std::string errors;
    std::istringstream in(text);
    if (!Json::parseFromStream(Json::CharReaderBuilder(), in, &scenario, &errors)) return "";
    scenario["devices"] = Json::Value(Json::arrayValue);
    for (const Json::Value& c : cameras) scenario["devices"].append(c);
    return Json::writeString(Json::StreamWriterBuilder(), scenario);
  }

  // The network's logs; over ICE also how each of the gateway's sessions
  // stands or why it ended, which a failed start needs to be read.
  std::string output() const {
    if (!ice()) return net_.output();
    std::string text = ice_.output();
    for (const IceSessionInfo& session : ice_.sessions(kGateway)) {
      text += "ICE session " + std::to_string(session.id) + ": " + (session.open ? "open" : "ended") + ", state " +
              session.state + ", end reason \"" + session.endReason + "\"\n";
    }
    return text;
  }

  // Polls done every 2 ms for at most 30 s.
  static bool waitUntil(const std::function<bool()>& done) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (Clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }

  static RtspMount mountOf(const std::string& path) {
    for (const RtspMount& m : RtspCamera::mounts()) {
      if (m.path == path) return m;
    }
    return RtspMount{};
  }

  // Waits until read() logs a GET for which matches holds.
  static bool getLogged(const std::function<std::vector<HomeNetRequest>()>& read,
                        const std::function<bool(const HomeNetRequest&)>& matches) {
    return HomeNet::waitFor(read, [&](const std::vector<HomeNetRequest>& log) {
      for (const HomeNetRequest& r : log) {
        if (r.method == "GET" && matches(r)) return true;
      }
      return false;
    });
  }

  // The stream reached the camera the set-up's way: the camera's own RTSP
  // over HTTP, the gateway's bridge to the RTSP port, or an ICE session
  // sealed exactly when the gateway has a key to seal with.
  void expectReachedAsSetUp(const Stream& stream) {
    const std::string target = stream.mount;
    const std::string bridge = "bridge 127.0.0.1:" + std::to_string(rtsp_.port());
    switch (GetParam().reach) {
      case Reach::kNative:
        EXPECT_TRUE(getLogged([&] { return net_.deviceRequests(stream.camera); },
                              [&](const HomeNetRequest& r) { return r.target == target; }));
        break;
      case Reach::kBridge:
        EXPECT_TRUE(getLogged([&] { return net_.gatewayRequests(kGateway); },
                              [&](const HomeNetRequest& r) { return r.route == bridge; }));
        break;
      case Reach::kIce: {
        const std::vector<IceSessionInfo> sessions = ice_.sessions(kGateway);
        ASSERT_FALSE(sessions.empty());
        EXPECT_EQ(sessions.back().state, "ready");
        EXPECT_EQ(sessions.back().keyAgreed, std::string(GetParam().gatewayVersion) == "3.5");
        break;
      }
    }
  }

  RtspCamera rtsp_;
  HomeNet net_;
  IceHomeNet ice_;
  TempDir dir_;
  Received received_;
  std::string serviceUrl_;
  _kvv* handle_ = nullptr;
};

// Each codec at each resolution: preview snapshots first, then PNGs only,
// of the mount's size, matching the ffmpeg program's own picture of the
// mount, at 20 to 25 a second; nothing reported.
TEST_P(KvvVideoTest, EveryStreamShowsPngsAfterThePreview) {
  const Stream streams[] = {{kH264Camera, false, RtspCamera::kH264},
                            {kH264Camera, true, RtspCamera::kH264Low},
                            {kMpeg4Camera, false, RtspCamera::kMpeg4},
                            {kMpeg4Camera, true, RtspCamera::kMpeg4Low}};
  const int kPictures = 30;
  for (const Stream& stream : streams) {
    SCOPED_TRACE(stream.mount);
    const RtspMount mount = mountOf(stream.mount);
    const std::string reference = mpeg4media::liveReference(rtsp_.url(stream.mount), dir_.path() + "/reference.rgb");
    ASSERT_EQ(reference.size(), static_cast<size_t>(mount.width * mount.height * 3));
    received_.clear();

    ASSERT_TRUE(kvv_startVideo(handle_, stream.camera, stream.low)) << output();
    ASSERT_TRUE(waitUntil([&] { return received_.pngs(stream.camera) >= kPictures || !received_.errors().empty(); }))
        << output();
    kvv_stopVideo(handle_, stream.camera);
    for (const std::string& error : received_.errors()) ADD_FAILURE() << error;
    expectReachedAsSetUp(stream);

    const std::vector<Received::Picture> pictures = received_.pictures(stream.camera);
    ASSERT_FALSE(pictures.empty());
    EXPECT_FALSE(pictures.front().png) << "no preview snapshot first";
    std::vector<const Received::Picture*> pngs;
    std::vector<Clock::time_point> shown;
    for (const Received::Picture& p : pictures) {
      if (p.png) {
        pngs.push_back(&p);
        shown.push_back(p.at);
      } else {
        EXPECT_TRUE(pngs.empty()) << "a snapshot after the first PNG";
      }
    }
    ASSERT_GE(static_cast<int>(pngs.size()), kPictures);
    for (const Received::Picture* p : {pngs.front(), pngs[pngs.size() / 2], pngs.back()}) {
      const mpeg4media::Picture picture = mpeg4media::decodePng(p->bytes);
      EXPECT_EQ(picture.width, mount.width);
      EXPECT_EQ(picture.height, mount.height);
      EXPECT_LT(mpeg4media::meanDifference(picture.rgb, reference), 3.0);
    }
    picturepace::expectPace(shown);
  }
}

// Twenty starts and stops through the plain functions, half of them at
// once and half after the first PNG, leave no thread and no descriptor
// once the handle has ended (while it lives its tunnel keeps up to a
// bounded number of idle connections).
TEST_P(KvvVideoTest, StartStopCyclesLeaveNothingBehind) {
  makeProcessWideState();
  // One handle first: what the process keeps (registrations, TLS state)
  // counts in the baseline.
  ASSERT_TRUE(kvv_startVideo(handle_, kH264Camera, true));
  ASSERT_TRUE(waitUntil([&] { return received_.pngs(kH264Camera) > 0; })) << output();
  kvv_stopVideo(handle_, kH264Camera);
  close();
  const auto decoderThreads = [] { return threadsNamed("mpeg4-reader") + threadsNamed("mpeg4-video"); };
  ASSERT_TRUE(waitUntil([&] { return decoderThreads() == 0; }));
  const int threads = threadCount();
  const int descriptors = descriptorCount();

  ASSERT_NO_FATAL_FAILURE(open());
  for (int cycle = 0; cycle < 20; ++cycle) {
    SCOPED_TRACE("cycle " + std::to_string(cycle));
    received_.clear();
    ASSERT_TRUE(kvv_startVideo(handle_, kH264Camera, true));
    if (cycle % 2) {
      ASSERT_TRUE(waitUntil([&] { return received_.pngs(kH264Camera) > 0; })) << output();
    }
    kvv_stopVideo(handle_, kH264Camera);
    for (const std::string& error : received_.errors()) ADD_FAILURE() << error;
  }
  close();
  EXPECT_TRUE(countsReturnTo(threads, descriptors))
      << threadCount() << " threads, " << descriptorCount() << " descriptors (from " << threads << ", " << descriptors
      << ")";
}

INSTANTIATE_TEST_SUITE_P(SetUps, KvvVideoTest,
                         ::testing::Values(SetUpCase{"native", Reach::kNative, ""},
                                           SetUpCase{"bridge", Reach::kBridge, ""},
                                           SetUpCase{"icePlain", Reach::kIce, "2.9"},
                                           SetUpCase{"iceSealed", Reach::kIce, "3.5"}),
                         [](const ::testing::TestParamInfo<SetUpCase>& info) { return info.param.name; });

}  // namespace
}  // namespace testsupport
