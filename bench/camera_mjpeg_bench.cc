// Motion-JPEG cutting.
// End to end: the simulated camera serves its 640x480 pictures as fast as
// the reader takes them, closing after kStreamPictures parts; pictures/s and
// MB/s at the decoder's callback, through the direct tunnel and through the
// forward tunnel of the simulated home network, against ffmpeg's mpjpeg
// demuxer (-c copy -f null) and curl -o /dev/null on the same stream in the
// same run. The two peers' times include starting their process.
// The cutter alone: over a stream of 640x480-sized parts held in memory, fed
// in 1 B, 8 KiB and 64 KiB pieces, at two stream sizes, against a loop that
// only appends each piece to a buffer and clears it (what any reader of the
// pieces pays at least); the ratio of the two should not grow with the
// stream.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <string>

#include "core/CoreRegistration.h"
#include "camera/LanDeviceCamera.h"
#include "camera/MultipartCutter.h"
#include "camera/VideoDecoder.h"
#include "core/config/GatewayClient.h"
#include "core/config/JsonRead.h"
#include "core/runtime/GlobalEnv.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/peer_process.h"
#include "support/test_configuration.h"
#include "core/tunnel/TunnelRegistry.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CameraKnobs;
using testsupport::CameraServer;

constexpr int kStreamPictures = 1000;
constexpr uint32_t kCamera = 12;
constexpr uint32_t kGateway = 1;
const char kCookies[] = "JSESSIONID=SESSION-OWNER, GC_ID=1, LD_ID=12";

// Counts what the decoder hands on until its stream ends.
class Counter : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string picture, ImageType) override {
    std::lock_guard<std::mutex> lock(mutex_);
    ++pictures;
    bytes += picture.size();
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    error = message;
    ended_.notify_all();
  }
  bool waitForEnd() {
    std::unique_lock<std::mutex> lock(mutex_);
    return ended_.wait_for(lock, std::chrono::minutes(2), [&] { return !error.empty(); });
  }
  int pictures = 0;
  uint64_t bytes = 0;
  std::string error;

 private:
  std::mutex mutex_;
  std::condition_variable ended_;
};

// The camera on its own and the same camera behind the home network's
// gateway, both serving kStreamPictures parts per stream.
struct Peers {
  Peers() {
    createCoreRuntime();
    registerMJPEGClient();
    ok = direct.start();
    const std::string scenario = CameraServer::homenetScenario(kCamera);
    ok = ok && !scenario.empty() && net.startWithText(scenario);
    if (!ok) return;
    behind.attach(net.device(kCamera).port, net.device(kCamera).control);
    CameraKnobs knobs;
    knobs.closeAfter = kStreamPictures;
    ok = direct.setKnobs(knobs) && behind.setKnobs(knobs);
    auto config = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
    auto none = std::make_shared<GatewayClient>();
    config->setGatewayClient(none);
    directTunnel = TunnelRegistry::instance().Create("TunnelViaDirect", config, none, nullptr);
    const testsupport::GatewayPorts ports = net.gateway(kGateway);
    auto gateway = testsupport::makeGateway(kGateway, "3.4", ports.publicPort, false, 0, 0);
    auto forwardConfig = std::make_shared<testsupport::TestConfiguration>("SESSION-OWNER");
    forwardConfig->setGatewayClient(gateway);
    forwardTunnel = TunnelRegistry::instance().Create("TunnelViaForward", forwardConfig, gateway, nullptr);
    forwardTunnel->connect();
    forwardBase = std::string(ports.publicTls ? "https" : "http") + "://127.0.0.1:" + std::to_string(ports.publicPort);
  }

  std::shared_ptr<LanDeviceCamera> record(int port) const {
    Json::Value v;
    jsonread::parse(CameraServer::kRecord, &v);
    v["lanDeviceId"] = kCamera;
    v["ipAddress"] = "127.0.0.1";
    v["port"] = port;
    return std::make_shared<LanDeviceCamera>("camera", std::make_shared<GatewayClient>(), v);
  }

  CameraServer direct;
  testsupport::HomeNet net;
  CameraServer behind;
  std::shared_ptr<Tunnel> directTunnel;
  std::shared_ptr<Tunnel> forwardTunnel;
  std::string forwardBase;
  bool ok = false;
};

Peers& peers() {
  static Peers p;
  return p;
}

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

void BM_Stream(benchmark::State& state) {
  Peers& p = peers();
  if (!p.ok) {
    state.SkipWithError("the simulated camera or home network did not start");
    return;
  }
  const bool forward = state.range(0) == 1;
  CameraServer& camera = forward ? p.behind : p.direct;
  const std::string url = forward ? p.forwardBase + "/video.mjpg" : camera.url("/video.mjpg");
  double ours = 0, ffmpeg = 0, curl = 0;
  uint64_t bytes = 0;
  for (auto _ : state) {
    auto counter = std::make_shared<Counter>();
    std::shared_ptr<VideoDecoder> decoder = VideoDecoderRegistry::instance().Create(
        "MJPEG", p.record(camera.port()), forward ? p.forwardTunnel : p.directTunnel, counter);
    Clock::time_point start = Clock::now();
    decoder->start(false);
    bool ended = counter->waitForEnd();
    ours += secondsSince(start);
    decoder->stop();
    if (!ended || counter->pictures != kStreamPictures) {
      state.SkipWithError(("decoder: " + std::to_string(counter->pictures) + " pictures, " + counter->error).c_str());
      return;
    }
    bytes = counter->bytes;

    std::vector<std::string> args = {testsupport::findProgram("ffmpeg"), "-nostdin", "-loglevel", "error"};
    if (forward) args.insert(args.end(), {"-headers", std::string("Cookie: ") + kCookies + "\r\n"});
    args.insert(args.end(), {"-f", "mpjpeg", "-i", url, "-c", "copy", "-f", "null", "-"});
    start = Clock::now();
    int status = testsupport::runCommand(args);
    ffmpeg += secondsSince(start);
    if (status != 0) {
      state.SkipWithError("ffmpeg failed");
      return;
    }

    std::vector<std::string> curlArgs = {"-o", "/dev/null", url};
    if (forward) curlArgs.insert(curlArgs.begin(), {"-k", "-H", std::string("Cookie: ") + kCookies});
    double seconds = testsupport::curlSeconds(curlArgs);
    // curl reports the stream's end by the closed connection as an error
    // only when the answer was cut; a stream closed between parts is whole.
    if (seconds < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curl += seconds;
  }
  const double n = static_cast<double>(state.iterations());
  const double megabytes = static_cast<double>(bytes) / 1e6;
  state.counters["ours_pictures/s"] = kStreamPictures * n / ours;
  state.counters["ours_MB/s"] = megabytes * n / ours;
  state.counters["ffmpeg_pictures/s"] = kStreamPictures * n / ffmpeg;
  state.counters["curl_MB/s"] = megabytes * n / curl;
  state.counters["ours/ffmpeg"] = ffmpeg / ours;
  state.counters["ours/curl"] = curl / ours;
}

BENCHMARK(BM_Stream)->ArgName("forward")->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond);

constexpr std::size_t kPictureBytes = 45 * 1024;  // a 640x480 picture at moderate quality

// Parts as a camera writes them: a boundary line, a short header with the
// length, the picture and a CRLF.
std::string makeStream(std::size_t bytes) {
  std::mt19937 random(1);
  std::string stream;
  while (stream.size() < bytes) {
    std::string picture = "\xff\xd8";
    picture.resize(kPictureBytes - 2 + random() % 4096);
    for (std::size_t i = 2; i < picture.size(); ++i) picture[i] = static_cast<char>(random());
    picture += "\xff\xd9";
    stream += "--myboundary\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(picture.size()) +
              "\r\n\r\n" + picture + "\r\n";
  }
  return stream;
}

const std::string& stream(std::size_t megabytes) {
  static const std::string small = makeStream(4u << 20);
  static const std::string large = makeStream(64u << 20);
  return megabytes == 4 ? small : large;
}

void BM_Cutter(benchmark::State& state) {
  const std::string& text = stream(static_cast<std::size_t>(state.range(1)));
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  std::size_t pictures = 0;
  for (auto _ : state) {
    MultipartCutter cutter("myboundary");
    std::size_t bytes = 0;
    for (std::size_t i = 0; i < text.size(); i += piece) {
      cutter.feed(text.data() + i, std::min(piece, text.size() - i),
                  [&](const char* data, std::size_t length) {
                    benchmark::DoNotOptimize(data);
                    bytes += length;
                    ++pictures;
                  });
    }
    if (cutter.failed()) state.SkipWithError(cutter.getError().c_str());
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
  state.counters["pictures/s"] = benchmark::Counter(static_cast<double>(pictures), benchmark::Counter::kIsRate);
}

// The floor: each piece appended to a buffer that is cleared every picture's
// worth of bytes.
void BM_AppendClear(benchmark::State& state) {
  const std::string& text = stream(static_cast<std::size_t>(state.range(1)));
  const std::size_t piece = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::string buffer;
    for (std::size_t i = 0; i < text.size(); i += piece) {
      buffer.append(text.data() + i, std::min(piece, text.size() - i));
      if (buffer.size() >= kPictureBytes) {
        benchmark::DoNotOptimize(buffer.data());
        buffer.clear();
      }
    }
    benchmark::DoNotOptimize(buffer);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
}

void pieces(benchmark::internal::Benchmark* b) {
  for (int64_t megabytes : {4, 64}) {
    for (int64_t piece : {1, 8 * 1024, 64 * 1024}) b->Args({piece, megabytes});
  }
  b->ArgNames({"piece", "MiB"})->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_Cutter)->Apply(pieces);
BENCHMARK(BM_AppendClear)->Apply(pieces);

}  // namespace

BENCHMARK_MAIN();
