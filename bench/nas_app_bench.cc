// The storage application against its own storage client, in one run on
// the simulated home network of the scenario "storage-app" (three devices
// reachable: by forward, only by relay, and a friend's share):
// - cold launch: a fresh sandbox to the login screen shown (ms, median of
//   the rounds);
// - login to drawn rows: the Login tap to every reachable row drawn
//   router_on, against the same login by the plain functions alone
//   (stelLogin to the last state report), in rounds: the ratio of the
//   medians, goal at most 1.1;
//   a first, unmeasured login by the plain functions warms the process,
//   and the app's login starts once its client has started;
// - 100 background/foreground cycles, each logging in again by the
//   remembered cookie until the device reached by its forward is up:
//   resident memory and open descriptors at the first and last cycle (once
//   its local search window has closed) and their peak, which should stay
//   flat;
// with the simulated network's CPU share while each side's logins ran (a
// saturated peer measures nothing).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/Sandbox.h"
#include "nas/client/stel.h"
#include "nas-app/CommonDelegate.h"
#include "nas-app/StorageApp.h"
#include "nas-app/cells/DeviceTableViewCell.h"
#include "nas-app/screens/AccountView.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "cycle_figures.h"
#include "median.h"
#include "process_cpu.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "support/ssdp_home.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPatienceSeconds = 120;
constexpr int kCycles = 100;
const std::set<int> kReachable = {10, 20, 40};

double msSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using benchsupport::PeerRunShare;

// The peers' CPU seconds and the wall seconds of the logins measured.
struct PeerLoad {
  double cpuSeconds = 0;
  double wallSeconds = 0;
  // The wall time first: reading the peers' threads takes a while.
  void add(const PeerRunShare& share) { wallSeconds += share.wallSeconds(), cpuSeconds += share.cpuSeconds(); }
  double percent() const { return wallSeconds > 0 ? 100 * cpuSeconds / wallSeconds : 0; }
};

// Rows drawn router_on, counted in the window's views.
int rowsOn(const platform::View& view) {
  if (view.isHidden()) return 0;
  int n = 0;
  if (const auto* cell = dynamic_cast<const DeviceTableViewCell*>(&view)) n += cell->iconName() == "router_on.png";
  for (const auto& sub : view.subviews()) n += rowsOn(*sub);
  return n;
}

// What the plain functions' callbacks report, read by the main thread.
struct PlainReports {
  std::mutex mutex;
  int login = -1;
  std::set<int> up;
  Clock::time_point lastUp;
};
PlainReports g_plain;

void onPlainLogin(int status, const char*) {
  std::lock_guard<std::mutex> lock(g_plain.mutex);
  g_plain.login = status;
}
void onPlainReady(int) {}
void clearPlainReports() {
  std::lock_guard<std::mutex> lock(g_plain.mutex);
  g_plain.login = -1;
  g_plain.up.clear();
}
void onPlainState(int state, LanDeviceInfo* device) {
  if (device == nullptr) return;
  {
    std::lock_guard<std::mutex> lock(g_plain.mutex);
    if (state == 1 && kReachable.count(device->id) != 0 && g_plain.up.insert(device->id).second)
      g_plain.lastUp = Clock::now();
  }
  stelFreeLanDevice(device);
}

// stelLogin to the last reachable device's state report (ms); -1 on failure.
double plainLogin(const testsupport::HomeNet& net, const std::string& folder, PeerLoad* peers = nullptr) {
  platform::FileManager::makeDirectory(folder + "/cache");
  stelInit();
  stelSetServerUrl(net.serviceBaseUrl().c_str());
  stelSetCacheDirectories((folder + "/cache").c_str(), (folder + "/cache.db").c_str());
  stelStart();
  stelSetConfigurationReadyCallback(&onPlainReady);
  stelSetLanDeviceActiveCallback(&onPlainState);
  clearPlainReports();
  const PeerRunShare peer;
  const auto start = Clock::now();
  stelLogin("user@example.org", "secret", 0, &onPlainLogin);
  const auto deadline = start + std::chrono::seconds(static_cast<int>(kPatienceSeconds));
  double ms = -1;
  while (Clock::now() < deadline) {
    {
      std::lock_guard<std::mutex> lock(g_plain.mutex);
      if (g_plain.login > 0) break;
      if (g_plain.up.size() == kReachable.size()) {
        ms = std::chrono::duration<double, std::milli>(g_plain.lastUp - start).count();
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (peers != nullptr) peers->add(peer);
  stelSetLanDeviceActiveCallback(nullptr);
  stelStop();
  stelTerminate();
  return ms;
}

using benchsupport::CycleFigures;
using benchsupport::median;

// One app on a fresh sandbox: launch to the login screen, the login to
// every reachable row drawn on, then `cycles` background/foreground cycles,
// then terminate. "" on success, else why not.
std::string appRound(const testsupport::HomeNet& net, platform::MainLoop& loop, int cycles, double* coldLaunchMs,
                     double* loginMs, PeerLoad* peers, CycleFigures* figures) {
  auto sandbox = platform::Sandbox::fresh();
  if (!sandbox) return "no sandbox";
  StorageAppLaunch settings;
  settings.launch = *LaunchSettings::forServiceRoot("http://127.0.0.1:" + std::to_string(net.servicePort()));
  settings.sandboxRoot = sandbox->root();
  settings.preferredLanguages = {"en"};

  const auto launchStart = Clock::now();
  auto app = StorageAppFactory::create("iPhone", settings);
  if (!app || !app->application->launch()) return "the app did not launch";
  platform::UiDriver ui(app->window);
  const auto form = [&]() -> std::shared_ptr<AccountView> {
    const auto nav = app->delegate->accountNavigationController();
    if (!nav || platform::RootViewController::of(*app->window) != nav || nav->viewControllers().empty())
      return nullptr;
    return std::dynamic_pointer_cast<AccountView>(nav->viewControllers().front());
  };
  std::string why;
  if (!loop.runUntil([&] { return form() != nullptr; }, kPatienceSeconds)) why = "no login screen";
  *coldLaunchMs = msSince(launchStart);
  // The form shows before the client has started on the work queue; a
  // person types for longer than that takes, so the login starts after it.
  app->delegate->workQueue()->waitIdle();

  if (why.empty()) {
    const auto login = form();
    bool typed = ui.tap(login->usernameTextField()) && ui.type("user@example.org") &&
                 ui.tap(login->passwordTextField()) && ui.type("secret");
    if (typed && !login->autoLoginSwitch()->isOn()) typed = ui.tap(login->autoLoginSwitch());
    const PeerRunShare peer;
    const auto loginStart = Clock::now();
    const auto allOn = [&] {
      app->window->layoutIfNeeded();
      return app->common->isLoggedIn && rowsOn(*app->window) == static_cast<int>(kReachable.size());
    };
    if (!typed || !ui.tapBarItem(app->common->localized("Login")) || !loop.runUntil(allOn, kPatienceSeconds)) {
      why = "the app's login drew " + std::to_string(rowsOn(*app->window)) + " rows on (logged in: " +
            std::to_string(app->common->isLoggedIn) + ") " + ui.lastFailure();
      fprintf(stderr, "%s\n%s\n", why.c_str(), ui.dump().c_str());
    }
    *loginMs = msSince(loginStart);
    peers->add(peer);
  }

  // Cycles: home, then back, each time logged in again by the cookie with
  // the device reached by its forward up again.
  const auto backAgain = [&] {
    const auto found = app->common->ldId2State.find(10);
    return app->common->isLoggedIn && found != app->common->ldId2State.end() && found->second == 1;
  };
  for (int i = 0; why.empty() && i < cycles; ++i) {
    if (!(ui.home() && ui.reopen() && loop.runUntil(backAgain, kPatienceSeconds))) {
      why = "cycle " + std::to_string(i) + " did not come back (logged in: " +
            std::to_string(app->common->isLoggedIn) + ") " + ui.lastFailure();
      break;
    }
    // Counted once the foreground's local search window has ended: its
    // socket and info requests are held only for those five seconds.
    if ((i == 0 || i == cycles - 1) && !loop.runUntil(testsupport::localSearchClosed, kPatienceSeconds)) {
      why = "the local search window did not close";
      break;
    }
    figures->sample();
  }
  app->application->terminate();
  *app = StorageApp{};
  StelCallbackBridge::reset();
  loop.runPending();
  platform::FileManager::remove(sandbox->root());
  return why;
}

// Rounds of an app login and a plain one in turn: a login's time swings
// with the tunnels' set-up more than the two differ, so the medians are
// compared. The first round also runs the cycles.
void BM_AppLoginAgainstPlainFunctions(benchmark::State& state) {
  constexpr int kRounds = 5;
  testsupport::HomeNet net;
  if (!net.startWithFile(testsupport::HomeNet::scenarioFile("storage-app"))) {
    state.SkipWithError("the simulated home network did not start");
    return;
  }
  auto loop = platform::MainLoop::create();
  testsupport::TempDir plainFolder;
  // One unmeasured login by the plain functions first: the first client of
  // the process pays for what every later one reuses (TLS state, the
  // runtime's registrations), which would count against the app alone.
  if (plainLogin(net, plainFolder.path()) <= 0) {
    state.SkipWithError("the warm-up login did not bring every device up");
    return;
  }
  for (auto _ : state) {
    std::vector<double> coldLaunch, appLogin, plain;
    CycleFigures cycles;
    PeerLoad appPeers, plainPeers;
    for (int round = 0; round < kRounds; ++round) {
      double launchMs = 0, loginMs = 0;
      const std::string why = appRound(net, *loop, round == 0 ? kCycles : 0, &launchMs, &loginMs, &appPeers, &cycles);
      if (!why.empty()) {
        state.SkipWithError(why.c_str());
        return;
      }
      const double plainMs = plainLogin(net, plainFolder.path(), &plainPeers);
      if (plainMs <= 0) {
        state.SkipWithError("the plain functions' login did not bring every device up");
        return;
      }
      coldLaunch.push_back(launchMs), appLogin.push_back(loginMs), plain.push_back(plainMs);
    }
    state.SetIterationTime(median(appLogin) / 1000);
    state.counters["cold_launch_ms"] = median(coldLaunch);
    state.counters["app_login_ms"] = median(appLogin);
    state.counters["plain_login_ms"] = median(plain);
    state.counters["ratio_app_to_plain"] = median(appLogin) / median(plain);  // goal: at most 1.1
    state.counters["peer_cpu_%_app"] = appPeers.percent();
    state.counters["peer_cpu_%_plain"] = plainPeers.percent();
    cycles.addCounters(state);
  }
  net.stop();
}
BENCHMARK(BM_AppLoginAgainstPlainFunctions)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
