// The camera application's bridge end to end: four simulated cameras
// behind one gateway's forward serve their 640x480 pictures as fast as the
// reader takes them.
// Rate: pictures/s arriving at the main loop's cameras (last image set)
// for the four streams together, against four ffmpeg mpjpeg demuxers
// (-c copy -f null) reading the same four streams at once in the same run
// (their time includes starting the processes).
// First picture: seconds from the bridge's start of a camera's video to
// its first last image on main, against curl's time_starttransfer on the
// same stream through the same forward.
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera-app/recording_app.h"
#include "camera/kvv.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CameraServer;
using testsupport::RecordingCamera;

const unsigned kCameras[] = {12, 13, 14, 15};
constexpr int kPicturesPerCamera = 300;
constexpr double kWaitSeconds = 60;

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// The camera scenario with four cameras like the first, at full rate.
std::string scenario() {
  return CameraServer::homenetScenarioWithCopies(
      kCameras[0],
      [](const Json::Value& first, Json::Value* devices) {
        Json::Value d = first;
        d["_knobs"]["rate"] = 0;
        for (unsigned id : kCameras) {
          d["lanDeviceId"] = id;
          d["mac"] = "02:00:00:00:01:" + std::to_string(id);
          devices->append(d);
        }
      },
      false);
}

struct Peers {
  Peers() {
    ok = net.startWithText(scenario());
    if (!ok) return;
    const testsupport::GatewayPorts gateway = net.gateway(1);
    forwardBase = std::string(gateway.publicTls ? "https" : "http") + "://127.0.0.1:" +
                  std::to_string(gateway.publicPort);
  }
  testsupport::HomeNet net;
  std::string forwardBase;
  bool ok = false;
};

Peers& peers() {
  static Peers p;
  return p;
}

std::string cookies(unsigned id) { return "JSESSIONID=SESSION-OWNER, GC_ID=1, LD_ID=" + std::to_string(id); }

// A bridge on a fresh main loop with the four cameras, once they are ready.
struct App {
  App() {
    for (unsigned id : kCameras) {
      cameras.push_back(std::make_shared<RecordingCamera>(id));
      delegate.add(cameras.back());
    }
    bridge = MJPEGDecoder::create(delegate, peers().net.serviceBaseUrl(), "SESSION-OWNER");
    bridge->setLandscapeOrientation(true);
    ready = loop->runUntil(
        [&] {
          for (auto& c : cameras) {
            if (!c->ready()) return false;
          }
          return true;
        },
        kWaitSeconds);
  }
  ~App() {
    bridge->disconnect();
    bridge.reset();
  }
  std::shared_ptr<platform::MainLoop> loop = platform::MainLoop::create();
  testsupport::RecordingDelegate delegate;
  std::vector<std::shared_ptr<RecordingCamera>> cameras;
  std::shared_ptr<MJPEGDecoder> bridge;
  bool ready = false;
};

// A ready app for one iteration; null (the benchmark skipped) when the
// network or the cameras did not come up.
std::unique_ptr<App> readyApp(benchmark::State& state) {
  if (!peers().ok) {
    state.SkipWithError("the simulated home network did not start");
    return nullptr;
  }
  auto app = std::make_unique<App>();
  if (!app->ready) {
    state.SkipWithError("the cameras did not become ready");
    return nullptr;
  }
  return app;
}

void BM_FourStreamsAtMain(benchmark::State& state) {
  double ours = 0, ffmpeg = 0;
  for (auto _ : state) {
    std::unique_ptr<App> ready = readyApp(state);
    if (!ready) return;
    App& app = *ready;
    const Clock::time_point start = Clock::now();
    for (auto& c : app.cameras) app.bridge->startVideo(c);
    const bool all = app.loop->runUntil(
        [&] {
          for (auto& c : app.cameras) {
            if (c->images < kPicturesPerCamera) return false;
          }
          return true;
        },
        kWaitSeconds);
    ours += secondsSince(start);
    for (auto& c : app.cameras) app.bridge->stopVideo(c);
    if (!all) {
      state.SkipWithError("the pictures did not all arrive");
      return;
    }

    const Clock::time_point peerStart = Clock::now();
    std::vector<std::thread> readers;
    std::vector<int> status(std::size(kCameras), -1);
    for (size_t i = 0; i < std::size(kCameras); ++i) {
      readers.emplace_back([&, i] {
        status[i] = testsupport::runCommand(
            {testsupport::findProgram("ffmpeg"), "-nostdin", "-loglevel", "error", "-headers",
             "Cookie: " + cookies(kCameras[i]) + "\r\n", "-f", "mpjpeg", "-i", peers().forwardBase + "/video.mjpg",
             "-frames:v", std::to_string(kPicturesPerCamera), "-c", "copy", "-f", "null", "-"});
      });
    }
    for (auto& r : readers) r.join();
    ffmpeg += secondsSince(peerStart);
    for (int s : status) {
      if (s != 0) {
        state.SkipWithError("ffmpeg failed");
        return;
      }
    }
  }
  const double pictures = static_cast<double>(kPicturesPerCamera * std::size(kCameras) * state.iterations());
  state.counters["ours_pictures/s"] = pictures / ours;
  state.counters["ffmpeg_pictures/s"] = pictures / ffmpeg;
  state.counters["ours/ffmpeg"] = ffmpeg / ours;
}

void BM_FirstPicture(benchmark::State& state) {
  testsupport::TempDir scratch;
  double ours = 0, curl = 0;
  for (auto _ : state) {
    std::unique_ptr<App> ready = readyApp(state);
    if (!ready) return;
    App& app = *ready;
    const std::shared_ptr<RecordingCamera>& camera = app.cameras[0];
    const Clock::time_point start = Clock::now();
    app.bridge->startVideo(camera);
    const bool arrived = app.loop->runUntil([&] { return camera->images > 0; }, kWaitSeconds);
    ours += secondsSince(start);
    app.bridge->stopVideo(camera);
    if (!arrived) {
      state.SkipWithError("no picture arrived");
      return;
    }

    // The stream never ends: curl stops after a second and still reports.
    std::string out;
    testsupport::runCurl(scratch,
                         {"-k", "-o", "/dev/null", "-m", "1", "-w", "\n%{time_starttransfer}", "-H",
                          "Cookie: " + cookies(kCameras[0]), peers().forwardBase + "/video.mjpg"},
                         &out);
    const double seconds = std::atof(out.substr(out.rfind('\n') + 1).c_str());
    if (seconds <= 0) {
      state.SkipWithError(("curl: " + out).c_str());
      return;
    }
    curl += seconds;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ours_ms"] = ours * 1000 / n;
  state.counters["curl_starttransfer_ms"] = curl * 1000 / n;
  state.counters["ours/curl"] = ours / curl;
}

}  // namespace

BENCHMARK(BM_FourStreamsAtMain)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FirstPicture)->Iterations(5)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
