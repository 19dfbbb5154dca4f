// The camera application's pictures as a person's page receives them,
// against the camera client's own delivery rate in the same run, on the
// simulated home network: four motion-JPEG cameras behind a gateway's
// forward, each sending 640x480 pictures (its low-resolution stream too)
// 25 times a second, every picture stamped with the moment it left the
// camera (the "stampSent" knob).
//
// The page is a real one: the application's window shown by the renderer
// in headless Chromium (the renderer keeps only each view's newest
// picture). The page counts its own picture loads; the benchmark tells
// which picture each load brought by its generation and size, so a
// picture loaded twice counts once.
// - one camera in landscape (the full-resolution stream), then the
//   landscape grid of four: pictures per second reaching the page, against
//   the pictures per second the camera client alone (kvv_* with the same
//   cameras and streams, no interface) hands its picture callback; goal:
//   the page shows at least 0.9 of what the client delivers;
// - the delay from a picture leaving the camera to the page having loaded
//   it, p50 and p99 (milliseconds, the host's clock on both ends);
// - this process's CPU per picture the page loaded (it holds the client,
//   the interface and the renderer's server; the browser is not counted),
//   and the client's alone per picture it delivered;
// with the simulated network's and the browser's CPU share while the page
// was measured (a saturated peer measures nothing), the browser's CPU per
// picture and its page's main thread per picture.
#include <json/json.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "camera-app/CameraApp.h"
#include "browser_on_main_loop.h"
#include "camera_app_bench_support.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/NetworkThread.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "platform/renderer/Renderer.h"
#include "platform/testing/BrowserClient.h"
#include "platform/testing/UiDriver.h"
#include "process_cpu.h"
#include "support/camera_server.h"
#include "support/homenet.h"
#include "support/peer_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::CameraServer;

const std::vector<unsigned> kCameras = {12, 13, 14, 15};
constexpr double kRate = 25;
constexpr double kSeconds = 10;
constexpr double kPatienceSeconds = 120;

// The four cameras with their stamps, at 640x480 on both streams: the
// frames folder's low pictures are its high ones.
std::string scenario(const std::string& frames) {
  return CameraServer::homenetScenarioWithCopies(
      kCameras[0],
      [&](const Json::Value& first, Json::Value* devices) {
        for (unsigned id : kCameras) {
          Json::Value d = first;
          d["lanDeviceId"] = id;
          d["mac"] = "02:00:00:00:01:" + std::to_string(id);
          d["name"] = "Camera " + std::to_string(id);
          d["_frames"] = frames;
          d["_knobs"]["rate"] = kRate;
          d["_knobs"]["stampSent"] = true;
          devices->append(d);
        }
      },
      false, &benchsupport::addCameraAccountLogin);
}

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
  };
  return {at(0.5), at(0.99)};
}

// ---- The camera client alone -------------------------------------------

struct Delivery {
  double picturesPerSecond = 0;
  double cpuMsPerPicture = 0;
};

// The client's delivery to its picture callback for `cameras` over
// kSeconds, once each has sent its first picture; low as the app asks it.
std::optional<Delivery> plainDelivery(const std::string& serviceUrl, const std::vector<unsigned>& cameras, bool low) {
  using Need = benchsupport::PlainCameraClient::Need;
  benchsupport::PlainCameraClient client(serviceUrl);
  if (!client.made()) return std::nullopt;
  const auto deadline = Clock::now() + std::chrono::seconds(static_cast<int>(kPatienceSeconds));
  if (!client.waitForAll(cameras, Need::kReady, deadline)) return std::nullopt;
  bool started = true;
  for (unsigned id : cameras) started = client.startVideo(id, low) && started;
  if (!started || !client.waitForAll(cameras, Need::kPicture, deadline)) return std::nullopt;
  const int before = client.pictures(cameras);
  const double cpu = benchsupport::ownCpuSeconds();
  const auto start = Clock::now();
  std::this_thread::sleep_for(std::chrono::duration<double>(kSeconds));
  const int delivered = client.pictures(cameras) - before;
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double used = benchsupport::ownCpuSeconds() - cpu;
  if (delivered <= 0) return std::nullopt;
  return Delivery{delivered / seconds, used * 1000 / delivered};
}

// ---- The application on the page ---------------------------------------

std::shared_ptr<platform::MainLoop>& loop() { return benchsupport::benchLoop(); }

template <typename Step>
auto onBrowser(Step step) -> decltype(step()) {
  return benchsupport::onBrowser(step, kPatienceSeconds);
}

// Each view's pictures as the renderer handed them to the page's server:
// generation -> (size, the camera's stamp). Read on the main loop after
// every pass, so every generation a flush made is seen.
class ServedPictures {
 public:
  struct Served {
    std::size_t size = 0;
    int64_t sentMicros = 0;
  };

  void track(std::vector<uint64_t> views) {
    views_ = std::move(views);
    served_.clear();
  }
  void poll(const platform::renderer::RendererServer& server) {
    for (uint64_t view : views_) {
      const auto newest = server.images().newest(view);
      if (!newest || !newest->bytes) continue;
      auto& byGeneration = served_[view];
      if (byGeneration.count(newest->generation) != 0) continue;
      const auto sent = CameraServer::sentStamp(*newest->bytes);
      byGeneration[newest->generation] = Served{newest->bytes->size(), sent.value_or(0)};
    }
  }
  // The picture a load of `requested` brought: the server answers with the
  // view's newest, so the first generation from `requested` on of that
  // size.
  std::optional<std::pair<uint64_t, Served>> brought(uint64_t view, uint64_t requested, std::size_t size) const {
    const auto found = served_.find(view);
    if (found == served_.end()) return std::nullopt;
    for (auto it = found->second.lower_bound(requested); it != found->second.end(); ++it) {
      if (it->second.size == size) return *it;
    }
    return std::nullopt;
  }

 private:
  std::vector<uint64_t> views_;
  std::map<uint64_t, std::map<uint64_t, Served>> served_;
};

// The page's recorder: every picture load of the tracked views, with the
// generation it asked for, the body's size and the moment it loaded
// (milliseconds since 1970). A streaming view loads its next picture off
// the page and puts it in place once loaded, so such a load is heard when
// the loaded picture joins the page; one loaded in place, by its load.
std::string recorderScript(const std::vector<uint64_t>& views) {
  std::string ids;
  for (uint64_t v : views) ids += (ids.empty() ? "" : ",") + std::to_string(v);
  return "(() => {"
         "  performance.setResourceTimingBufferSize(1000000);"
         "  const views = new Set([" + ids + "]);"
         "  window.benchLoads = [];"
         "  const record = (t) => {"
         "    const at = performance.timeOrigin + performance.now();"
         "    const m = /\\/img\\/(\\d+)\\/(\\d+)/.exec(t.src);"
         "    if (!m || !views.has(Number(m[1]))) return;"
         "    const entries = performance.getEntriesByName(t.src);"
         "    const size = entries.length ? entries[entries.length - 1].encodedBodySize : -1;"
         "    window.benchLoads.push([Number(m[1]), Number(m[2]), size, at]);"
         "  };"
         "  if (window.benchListener) document.removeEventListener('load', window.benchListener, true);"
         "  window.benchListener = (e) => { if (e.target.tagName === 'IMG') record(e.target); };"
         "  document.addEventListener('load', window.benchListener, true);"
         "  if (window.benchObserver) window.benchObserver.disconnect();"
         "  window.benchObserver = new MutationObserver((changes) => {"
         "    for (const c of changes) for (const n of c.addedNodes)"
         "      if (n.tagName === 'IMG' && n.complete && n.naturalWidth > 0) record(n);"
         "  });"
         "  window.benchObserver.observe(document.body, {childList: true, subtree: true});"
         "  return true; })()";
}

struct PageFigures {
  double picturesPerSecond = 0;  // distinct pictures loaded, all views
  double loadsPerSecond = 0;     // loads, repeats included
  int unmatched = 0;             // loads whose picture was not told
  Percentiles delayMs;
  double cpuMsPerPicture = 0;
  double mainPicturesPerSecond = 0;  // pictures the bridge handed to main
  double peerShare = 0;              // the simulated network's CPU share
  double browserShare = 0;
  // The page's main thread per picture loaded (ms): all its tasks, and of
  // them script, style and layout; none where the browser did not tell.
  std::map<std::string, double> pageThreadMs;
};

// The page's main-thread durations so far (seconds, by the browser's own
// names), as its performance domain counts them.
std::map<std::string, double> pageThreadSeconds(platform::BrowserClient& browser) {
  std::map<std::string, double> seconds;
  const auto metrics = onBrowser([&] { return browser.call("Performance.getMetrics"); });
  if (!metrics) return seconds;
  for (const Json::Value& m : (*metrics)["metrics"]) {
    const std::string name = m["name"].asString();
    if (name == "TaskDuration" || name == "ScriptDuration" || name == "RecalcStyleDuration" ||
        name == "LayoutDuration")
      seconds[name] = m["value"].asDouble();
  }
  return seconds;
}

struct AppUnderTest {
  CameraApp app;
  std::unique_ptr<platform::renderer::Renderer> renderer;
  std::unique_ptr<platform::UiDriver> ui;
  platform::BrowserClient browser;
  std::string uploads;
  ServedPictures served;
  int mainPictures = 0;
};

// With CAMERA_PICTURES_TRACE set: a few seconds of the browser's timeline
// written to that path plus `what` (a trace to read in a trace viewer).
void traceBrowser(platform::BrowserClient& browser, const std::string& what) {
  const char* path = std::getenv("CAMERA_PICTURES_TRACE");
  if (!path) return;
  Json::Value params;
  params["transferMode"] = "ReturnAsStream";
  params["traceConfig"]["includedCategories"].append("devtools.timeline");
  params["traceConfig"]["includedCategories"].append("blink");
  params["traceConfig"]["includedCategories"].append("cc");
  params["traceConfig"]["includedCategories"].append("loading");
  if (!onBrowser([&] { return browser.call("Tracing.start", params); })) return;
  loop()->runUntil([] { return false; }, 3);
  const uint64_t since = browser.eventCount();
  onBrowser([&] { return browser.call("Tracing.end"); });
  const auto done =
      onBrowser([&] { return browser.waitForEvent("Tracing.tracingComplete", since, std::chrono::seconds(30)); });
  if (!done) return;
  std::FILE* out = std::fopen((std::string(path) + what).c_str(), "w");
  Json::Value read;
  read["handle"] = (*done)["stream"];
  for (;;) {
    const auto chunk = onBrowser([&] { return browser.call("IO.read", read); });
    if (!chunk) break;
    const std::string data = (*chunk)["data"].asString();
    if (out) std::fwrite(data.data(), 1, data.size(), out);
    if ((*chunk)["eof"].asBool()) break;
  }
  if (out) std::fclose(out);
}

// Measures the page for kSeconds with the active picture views of the
// live screen; none (with the reason printed) when it could not.
std::optional<PageFigures> measurePage(AppUnderTest& t) {
  const auto screen = benchsupport::shownCameraView(t.app);
  if (!screen) return std::nullopt;
  std::vector<uint64_t> views;
  for (const auto& [id, view] : benchsupport::activePictureViews(*screen)) views.push_back(view->id());
  t.served.track(views);
  const auto installed = onBrowser([&] { return t.browser.evaluate(recorderScript(views)); });
  if (!installed) {
    fprintf(stderr, "the recorder did not install: %s\n", t.browser.lastFailure().c_str());
    return std::nullopt;
  }
  onBrowser([&] { return t.browser.call("Performance.enable"); });
  const auto threadBefore = pageThreadSeconds(t.browser);
  const double cpu = benchsupport::ownCpuSeconds();
  const benchsupport::PeerShare peers;  // the browser among them
  const double browserCpu = benchsupport::treeCpuSeconds(t.browser.pid());
  const int mainBefore = t.mainPictures;
  const auto start = Clock::now();
  loop()->runUntil(
      [&] {
        t.served.poll(t.renderer->server());
        return false;
      },
      kSeconds);
  const auto loads = onBrowser([&] { return t.browser.evaluate("window.benchLoads"); });
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  const double usedCpu = benchsupport::ownCpuSeconds() - cpu;
  const double browserUsed = benchsupport::treeCpuSeconds(t.browser.pid()) - browserCpu;
  const double peerUsed = peers.cpuSeconds() - browserUsed;
  const auto threadAfter = pageThreadSeconds(t.browser);
  if (!loads || !loads->isArray()) {
    fprintf(stderr, "the page's loads were not read: %s\n", t.browser.lastFailure().c_str());
    return std::nullopt;
  }
  PageFigures f;
  std::set<std::pair<uint64_t, uint64_t>> distinct;
  std::vector<double> delays;
  for (const Json::Value& load : *loads) {
    const uint64_t view = load[0].asUInt64();
    const auto picture = t.served.brought(view, load[1].asUInt64(), static_cast<std::size_t>(load[2].asInt64()));
    if (!picture || picture->second.sentMicros == 0) {
      ++f.unmatched;
      continue;
    }
    if (!distinct.insert({view, picture->first}).second) continue;
    delays.push_back(load[3].asDouble() - static_cast<double>(picture->second.sentMicros) / 1000);
  }
  f.loadsPerSecond = loads->size() / seconds;
  f.picturesPerSecond = distinct.size() / seconds;
  f.delayMs = percentiles(delays);
  f.cpuMsPerPicture = distinct.empty() ? 0 : usedCpu * 1000 / distinct.size();
  f.mainPicturesPerSecond = (t.mainPictures - mainBefore) / seconds;
  f.peerShare = peerUsed / seconds;
  f.browserShare = browserUsed / seconds;
  for (const auto& [name, after] : threadAfter) {
    const auto before = threadBefore.find(name);
    if (before != threadBefore.end() && !distinct.empty())
      f.pageThreadMs[name] = (after - before->second) * 1000 / distinct.size();
  }
  traceBrowser(t.browser, std::to_string(views.size()));
  return f;
}

// The camera's pictures drawn by every active picture view of the live
// screen, `width` wide.
bool activeViewsDraw(const CameraApp& app, std::size_t views, unsigned width) {
  const auto screen = benchsupport::shownCameraView(app);
  if (!screen) return false;
  const auto active = benchsupport::activePictureViews(*screen);
  if (active.size() != views) return false;
  for (const auto& [id, view] : active) {
    if (!view->image() || view->image()->width() != width) return false;
  }
  return true;
}

// A remembered login on a fresh sandbox: the four cameras as live video,
// the first current, one camera in landscape.
bool prepareDefaults(const platform::Sandbox& sandbox) {
  platform::UserDefaults defaults(sandbox.preferences(), CameraAppFactory::kDefaultsName);
  bool ok = defaults.setString("username", benchsupport::kCameraUser) && defaults.setBool("savePassword", true) &&
            defaults.setString("rememberMe", benchsupport::kCameraCookie) && defaults.setInt("currentcamera", kCameras[0]) &&
            defaults.setInt("landscapedisplaymode", 1);
  for (unsigned id : kCameras) {
    platform::Value live = platform::Value::object();
    live.set("liveview", true);
    ok = ok && defaults.setDict(std::to_string(id), live);
  }
  return ok;
}

void printPage(const char* what, const PageFigures& f, const Delivery& client) {
  std::printf("%s\n", what);
  std::printf("  page            %6.1f pictures/s (%5.1f loads/s, %d unmatched)  ratio page/client %.2f (goal >= 0.9)\n",
              f.picturesPerSecond, f.loadsPerSecond, f.unmatched, f.picturesPerSecond / client.picturesPerSecond);
  std::printf("  client alone    %6.1f pictures/s   app's main thread %6.1f pictures/s\n", client.picturesPerSecond,
              f.mainPicturesPerSecond);
  std::printf("  camera to page  p50 %6.1f ms  p99 %6.1f ms\n", f.delayMs.p50, f.delayMs.p99);
  std::printf("  CPU per picture %6.2f ms (client alone %.2f ms)\n", f.cpuMsPerPicture, client.cpuMsPerPicture);
  std::printf("  peer busy %.0f %% of a core, browser %.0f %% (%.2f ms per picture)\n", 100 * f.peerShare,
              100 * f.browserShare, f.picturesPerSecond > 0 ? 1000 * f.browserShare / f.picturesPerSecond : 0);
  if (!f.pageThreadMs.empty()) {
    std::printf("  page's main thread per picture:");
    for (const auto& [name, ms] : f.pageThreadMs) std::printf(" %s %.2f ms", name.c_str(), ms);
    std::printf("\n");
  }
}

int run() {
  testsupport::TempDir frames;
  const std::string high = CameraServer::framesFolder() + "/high";
  if (CameraServer::frameCount() == 0 || symlink(high.c_str(), (frames.path() + "/high").c_str()) != 0 ||
      symlink(high.c_str(), (frames.path() + "/low").c_str()) != 0) {
    std::fprintf(stderr, "no pictures for the cameras\n");
    return 1;
  }
  testsupport::HomeNet net;
  if (!net.startWithText(scenario(frames.path()))) {
    std::fprintf(stderr, "the simulated home network did not start\n%s\n", net.output().c_str());
    return 1;
  }
  loop();

  // The client alone first: one camera's full stream, then the four low
  // ones, as the app asks them.
  const auto clientOne = plainDelivery(net.serviceBaseUrl(), {kCameras[0]}, false);
  const auto clientFour = plainDelivery(net.serviceBaseUrl(), kCameras, true);
  if (!clientOne || !clientFour) {
    std::fprintf(stderr, "the camera client alone delivered no pictures\n");
    return 1;
  }

  auto sandbox = platform::Sandbox::fresh();
  if (!sandbox || !prepareDefaults(*sandbox)) {
    std::fprintf(stderr, "no sandbox\n");
    return 1;
  }
  int status = 1;
  {
    AppUnderTest t;
    CameraAppLaunch launch;
    launch.serviceBaseUrl = net.serviceBaseUrl();
    launch.sandboxRoot = sandbox->root();
    launch.preferredLanguages = {"en"};
    launch.makeBridge = [&t](BridgeDelegate& delegate, const std::string& url, const std::string& session,
                             MJPEGDecoder::NextFrameCallback nextFrame) {
      return MJPEGDecoder::create(delegate, url, session,
                                  [&t, nextFrame](const std::shared_ptr<BridgeCamera>& camera) {
                                    ++t.mainPictures;
                                    if (nextFrame) nextFrame(camera);
                                  });
    };
    auto made = CameraAppFactory::create(launch);
    char folder[] = "/tmp/camera-pictures-bench-XXXXXX";
    platform::renderer::Renderer::Options options;
    options.printUrl = false;
    if (made && mkdtemp(folder) != nullptr) {
      t.app = *made;
      t.uploads = folder;
      options.uploadFolder = t.uploads;
      t.renderer = platform::renderer::Renderer::start(t.app.window, options);
    }
    platform::BrowserClient::Options browserOptions;
    browserOptions.width = 800;
    browserOptions.height = 900;
    std::optional<PageFigures> one, four;
    if (!t.renderer || !t.app.application->launch()) {
      std::fprintf(stderr, "the app or its renderer did not start\n");
    } else if (!t.browser.start(browserOptions) || !onBrowser([&] { return t.browser.navigate(t.renderer->url()); })) {
      std::fprintf(stderr, "the page did not come up: %s\n", t.browser.lastFailure().c_str());
    } else {
      t.ui = std::make_unique<platform::UiDriver>(t.app.window, t.renderer->touches());
      // Logged in by the cookie, the first camera's picture drawn; then
      // turned to landscape: its full-resolution stream alone.
      const bool single =
          loop()->runUntil([&] { return benchsupport::cameraPictureShown(t.app); }, kPatienceSeconds) &&
          t.ui->rotate(platform::InterfaceOrientation::LandscapeLeft) &&
          loop()->runUntil([&] { return activeViewsDraw(t.app, 1, 640); }, kPatienceSeconds);
      if (single) one = measurePage(t);
      // The grid: the four cameras of its first page.
      if (one) {
        t.app.delegate->switchLandscapeDisplayMode(true, t.app.delegate->cameraObject());
        if (loop()->runUntil([&] { return activeViewsDraw(t.app, kCameras.size(), 640); }, kPatienceSeconds))
          four = measurePage(t);
      }
      if (!one || !four) std::fprintf(stderr, "the live screen did not draw its pictures\n%s\n", t.ui->dump().c_str());
    }
    if (one && four) {
      std::printf("Pictures reaching the page (headless Chromium, renderer), %.0f s each, 640x480 at %.0f/s\n",
                  kSeconds, kRate);
      printPage("one camera, landscape", *one, *clientOne);
      printPage("four cameras, landscape grid", *four, *clientFour);
      status = 0;
    }
    onBrowser([&] { return t.browser.close(); });
    t.ui.reset();
    t.renderer.reset();
    if (!t.uploads.empty()) platform::FileManager::remove(t.uploads);
    benchsupport::endCameraApp(t.app, *loop());
  }
  platform::FileManager::remove(sandbox->root());
  net.stop();
  return status;
}

}  // namespace

int main() {
  const int status = run();
  platform::NetworkThread::stopShared();
  return status;
}
