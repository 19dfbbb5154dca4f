// The camera application against its own camera client's plain functions,
// in one run on the simulated home network (the service with one account
// and one motion-JPEG camera behind a gateway's forward, 25 pictures a
// second):
// - login to the first picture: the Login tap on the login screen to the
//   live screen drawing the camera's first picture (REST login, camera
//   list, bridge, camera client, connection check, video), against the
//   plain functions alone in the same run (kvv_create with the session to
//   the first picture reaching the picture callback: the client's part of
//   the same way), in rounds: the ratio of the medians, goal at most 1.1;
//   one unmeasured run of the plain functions warms the process first;
//   the app's time is also split at the bridge's creation: the tap to it
//   (REST login and camera list) and from it to the camera's connection
//   check seen on main and to the first picture handed to main (the plain
//   functions' share of the way, also split at their connection check),
//   and the longest the main thread was away from the wait meanwhile;
// - 100 background/foreground cycles, each logging in again by the
//   remembered cookie until the new live screen draws a picture: resident
//   memory and open descriptors at the first and last cycle and their
//   peak, which should stay flat;
// with the simulated network's CPU share while each side ran (a saturated
// peer measures nothing).
#include <benchmark/benchmark.h>
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "camera-app/CameraApp.h"
#include "camera-app/screens/AccountView.h"
#include "camera-app/state/CameraAppStrings.h"
#include "camera_app_bench_support.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "platform/Value.h"
#include "platform/testing/UiDriver.h"
#include "process_cpu.h"
#include "cycle_figures.h"
#include "median.h"
#include "support/camera_server.h"
#include "support/homenet.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPatienceSeconds = 120;
constexpr int kRounds = 5;
constexpr int kCycles = 100;
constexpr unsigned kCamera = 12;

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

// The camera scenario's motion-JPEG camera at 25 pictures a second, under
// the account's login.
std::string scenario() {
  return testsupport::CameraServer::homenetScenarioWithCopies(
      kCamera,
      [](const Json::Value& first, Json::Value* devices) {
        Json::Value d = first;
        d["_knobs"]["rate"] = 25;
        devices->append(d);
      },
      false, &benchsupport::addCameraAccountLogin);
}

// kvv_create to the first picture at the callback, the way the bridge
// goes (the connection check, then low-resolution video), then taken down
// as the bridge's disconnect does. Milliseconds; -1 when it did not come.
// The milliseconds to the camera's connection check in *readyMs.
double plainFirstPicture(const std::string& serviceUrl, double* readyMs = nullptr) {
  using Need = benchsupport::PlainCameraClient::Need;
  const auto start = Clock::now();
  benchsupport::PlainCameraClient client(serviceUrl);
  if (!client.made()) return -1;
  const auto deadline = start + std::chrono::seconds(static_cast<int>(kPatienceSeconds));
  const bool pictured = client.waitForAll({kCamera}, Need::kReady, deadline) && client.startVideo(kCamera, true) &&
                        client.waitForAll({kCamera}, Need::kPicture, deadline);
  if (!pictured) return -1;
  const auto camera = client.camera(kCamera);
  if (readyMs) *readyMs = msBetween(start, *camera.readyAt);
  return msBetween(start, *camera.firstPictureAt);
}

using benchsupport::CycleFigures;
using benchsupport::median;
using benchsupport::PeerShare;

// The app's side of one round, on a fresh sandbox.
struct AppRound {
  double loginMs = 0;
  // Where the time went: the tap to the bridge's creation (REST login and
  // camera list), and from there to its first picture handed to main
  // (what the plain functions do alone).
  double tapToBridgeMs = 0;
  double bridgeToReadyMs = 0;  // the camera's connection check seen on main
  double bridgeToMainMs = 0;
  // The longest the main thread was away between two looks of the wait
  // (one pass of its loop: screens built, replies handled).
  double longestPassMs = 0;
  double peerCpuSeconds = 0;
  double wallSeconds = 0;
  CycleFigures cycles;
};

// The camera shown as live video, as the plain functions ask for it (a
// camera never seen shows still pictures).
bool preferLiveVideo(const platform::Sandbox& sandbox) {
  platform::Value live = platform::Value::object();
  live.set("liveview", true);
  return platform::UserDefaults(sandbox.preferences(), CameraAppFactory::kDefaultsName)
      .setDict(std::to_string(kCamera), live);
}

// Launch, the login through the form to the first picture drawn, then
// `cycles` background/foreground cycles, then termination. "" on success,
// else why not.
std::string appRound(const testsupport::HomeNet& net, platform::MainLoop& loop, int cycles, AppRound* round) {
  auto sandbox = platform::Sandbox::fresh();
  if (!sandbox || !preferLiveVideo(*sandbox)) return "no sandbox";
  CameraAppLaunch launch;
  launch.serviceBaseUrl = net.serviceBaseUrl();
  launch.sandboxRoot = sandbox->root();
  launch.preferredLanguages = {"en"};
  std::optional<Clock::time_point> bridgeMade, readyOnMain, firstAtMain;
  launch.makeBridge = [&](BridgeDelegate& delegate, const std::string& url, const std::string& session,
                          MJPEGDecoder::NextFrameCallback nextFrame) {
    if (!bridgeMade) bridgeMade = Clock::now();
    return MJPEGDecoder::create(delegate, url, session,
                                [&firstAtMain, nextFrame](const std::shared_ptr<BridgeCamera>& camera) {
                                  if (!firstAtMain) firstAtMain = Clock::now();
                                  if (nextFrame) nextFrame(camera);
                                });
  };
  auto made = CameraAppFactory::create(launch);
  if (!made || !made->application->launch()) return "the app did not launch";
  CameraApp& app = *made;
  platform::UiDriver ui(app.window);
  const auto form = [&]() -> std::shared_ptr<AccountView> {
    const auto& view = app.delegate->accountView();
    return view && platform::RootViewController::of(*app.window) == view ? view : nullptr;
  };
  std::string why;
  if (!loop.runUntil([&] { return form() != nullptr; }, kPatienceSeconds)) why = "no login screen";
  if (why.empty()) {
    const auto login = form();
    bool typed = ui.tap(login->usernameTextField()) && ui.type(benchsupport::kCameraUser) && ui.tap(login->passwordTextField()) &&
                 ui.type(benchsupport::kCameraPassword);
    if (typed && !login->savePasswordSwitch()->isOn()) typed = ui.tap(login->savePasswordSwitch());
    const PeerShare peer;
    const auto start = Clock::now();
    auto lastLook = start;
    if (!typed || !ui.tapBarItem(cameraText("Login")) ||
        !loop.runUntil(
            [&] {
              const auto now = Clock::now();
              round->longestPassMs = std::max(round->longestPassMs, msBetween(lastLook, now));
              lastLook = now;
              const auto& camera = app.delegate->cameraObject();
              if (!readyOnMain && camera && camera->ready()) readyOnMain = Clock::now();
              return benchsupport::cameraPictureShown(app);
            },
            kPatienceSeconds)) {
      why = "the app's login drew no picture: " + ui.lastFailure();
      fprintf(stderr, "%s\n%s\n", why.c_str(), ui.dump().c_str());
    }
    round->loginMs = msBetween(start, Clock::now());
    if (why.empty() && bridgeMade && readyOnMain && firstAtMain) {
      round->tapToBridgeMs = msBetween(start, *bridgeMade);
      round->bridgeToReadyMs = msBetween(*bridgeMade, *readyOnMain);
      round->bridgeToMainMs = msBetween(*bridgeMade, *firstAtMain);
    }
    round->peerCpuSeconds = peer.cpuSeconds();
    round->wallSeconds = peer.wallSeconds();
  }

  // Cycles: home, then back, each time logged in again by the cookie with
  // a new live screen drawing the camera's picture.
  for (int i = 0; why.empty() && i < cycles; ++i) {
    const auto before = benchsupport::shownCameraView(app);
    const auto again = [&] {
      const auto now = benchsupport::shownCameraView(app);
      return now && now != before && benchsupport::drawsPicture(*now);
    };
    if (!(ui.home() && ui.reopen() && loop.runUntil(again, kPatienceSeconds))) {
      // What the person saw says which step stalled: the login's waiting
      // view, the communication alert, or a live screen without a picture.
      const auto& camera = app.delegate->cameraObject();
      why = "cycle " + std::to_string(i) + " drew no picture " + ui.lastFailure() + " (camera " +
            (camera ? "ready " + std::to_string(camera->ready()) + ", status " +
                          std::to_string(camera->connectionStatus())
                    : std::string("none")) +
            ", bridge " + (app.delegate->decoder() ? "made" : "none") + ")";
      fprintf(stderr, "%s\n%s\n", why.c_str(), ui.dump().c_str());
      break;
    }
    round->cycles.sample();
  }
  benchsupport::endCameraApp(app, loop);
  platform::FileManager::remove(sandbox->root());
  return why;
}

// Rounds of an app login and a plain run in turn: a login's time swings
// with the tunnel's set-up more than the two differ, so the medians are
// compared. The first round also runs the cycles.
void BM_LoginTapToFirstPicture(benchmark::State& state) {
  testsupport::HomeNet net;
  if (!net.startWithText(scenario())) {
    state.SkipWithError("the simulated home network did not start");
    return;
  }
  auto loop = platform::MainLoop::create();
  // The first client of the process pays for what every later one reuses
  // (TLS state, the decoders' registration), which would count against
  // the app alone.
  if (plainFirstPicture(net.serviceBaseUrl()) < 0) {
    state.SkipWithError("the warm-up run of the plain functions drew no picture");
    return;
  }
  for (auto _ : state) {
    std::vector<double> app, plain, tapToBridge, bridgeToReady, bridgeToMain, plainReady, longestPass;
    double appPeerCpu = 0, appWall = 0, plainPeerCpu = 0, plainWall = 0;
    CycleFigures cycles;
    for (int r = 0; r < kRounds; ++r) {
      AppRound round;
      const std::string why = appRound(net, *loop, r == 0 ? kCycles : 0, &round);
      if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
      }
      if (r == 0) cycles = round.cycles;
      app.push_back(round.loginMs);
      tapToBridge.push_back(round.tapToBridgeMs);
      bridgeToReady.push_back(round.bridgeToReadyMs);
      bridgeToMain.push_back(round.bridgeToMainMs);
      longestPass.push_back(round.longestPassMs);
      appPeerCpu += round.peerCpuSeconds, appWall += round.wallSeconds;

      const PeerShare peer;
      double readyMs = 0;
      const double ms = plainFirstPicture(net.serviceBaseUrl(), &readyMs);
      plainPeerCpu += peer.cpuSeconds(), plainWall += peer.wallSeconds();
      if (ms < 0) {
        state.SkipWithError("the plain functions drew no picture");
        return;
      }
      plain.push_back(ms);
      plainReady.push_back(readyMs);
    }
    state.SetIterationTime(median(app) / 1000);
    state.counters["app_login_to_picture_ms"] = median(app);
    state.counters["app_tap_to_bridge_ms"] = median(tapToBridge);
    state.counters["app_bridge_to_ready_ms"] = median(bridgeToReady);
    state.counters["app_bridge_to_main_picture_ms"] = median(bridgeToMain);
    state.counters["plain_create_to_ready_ms"] = median(plainReady);
    state.counters["app_main_longest_pass_ms"] = median(longestPass);
    state.counters["plain_create_to_picture_ms"] = median(plain);
    state.counters["ratio_app_to_plain"] = median(app) / median(plain);  // goal: at most 1.1
    state.counters["peer_cpu_%_app"] = 100 * appPeerCpu / appWall;
    state.counters["peer_cpu_%_plain"] = 100 * plainPeerCpu / plainWall;
    cycles.addCounters(state);
  }
  net.stop();
}
BENCHMARK(BM_LoginTapToFirstPicture)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
