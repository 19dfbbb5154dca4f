// The storage application's folder screen on a folder of 10 000 files, on
// the simulated home network of the scenario "storage-app" (the device
// reached by its forward), in rounds read again by the refresh button:
// - from the local server's end of the listing's reply to the app's
//   "kFileListRefreshed" (ms, median): the reply's transfer to the app, its
//   parsing, order and sections;
// - from the reply's end to the first rows on screen configured (ms,
//   median);
// - the cells the table holds afterwards: only those on screen are
//   configured, whatever the listing's length.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/Sandbox.h"
#include "platform/UserDefaults.h"
#include "nas-app/CommonDelegate.h"
#include "nas-app/StorageApp.h"
#include "nas-app/screens/DeviceListView.h"
#include "nas-app/screens/DirListView.h"
#include "nas-app/state/Common.h"
#include "nas-app/transfer/StelCallbackBridge.h"
#include "nas/proxy/EvHTPRequest.h"
#include "median.h"
#include "nas/proxy/StelvaneProxy.h"
#include "support/homenet.h"
#include "support/nas_device.h"
#include "platform/testing/UiDriver.h"
#include "ui-common/DisplayCell.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/TableView.h"
#include "platform/ui/TableViewCell.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kPatienceSeconds = 120;
constexpr int kEntries = 10000;
constexpr int kRounds = 5;
constexpr const char* kFolder = "/Disk1/Ten thousand";

double msBetween(Clock::time_point from, Clock::time_point to) {
  return std::chrono::duration<double, std::milli>(to - from).count();
}

using benchsupport::median;

// The end of the last listing reply of kFolder the local server sent, in
// steady-clock nanoseconds (written on the client's loop thread).
std::atomic<int64_t> g_replyEnded{0};

int64_t nowNs() { return std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count(); }

// The table's cells in the view tree (the configured ones).
int cellsIn(const platform::View& view) {
  int n = dynamic_cast<const platform::TableViewCell*>(&view) != nullptr;
  for (const auto& sub : view.subviews()) n += cellsIn(*sub);
  return n;
}

// The row of the table whose cell's name begins with `name` (a one-disk
// device reads "name / disk"); -1 when none on screen.
int rowNamed(platform::TableView& table, const std::string& name) {
  for (const auto& at : table.visibleRows()) {
    auto cell = std::dynamic_pointer_cast<uicommon::DisplayCell>(table.cellForRow(at));
    if (cell && cell->nameLabel() && cell->nameLabel()->text().rfind(name, 0) == 0) return at.row;
  }
  return -1;
}

struct Figures {
  std::vector<double> toRefreshed, toConfigured;
  int cells = 0, visible = 0;
};

std::string run(const testsupport::HomeNet& net, platform::MainLoop& loop, Figures* figures) {
  auto sandbox = platform::Sandbox::fresh();
  if (!sandbox) return "no sandbox";
  {
    platform::UserDefaults stored(sandbox->preferences(), StorageAppFactory::kDefaultsName);
    stored.setString(kUsernameKey, "user@example.org");
    stored.setBool(kSavePasswordKey, true);
    stored.setString(kRememberMeKey, "COOKIE-USER");
  }
  StorageAppLaunch settings;
  settings.launch = *LaunchSettings::forServiceRoot("http://127.0.0.1:" + std::to_string(net.servicePort()));
  settings.sandboxRoot = sandbox->root();
  settings.preferredLanguages = {"en"};
  auto app = StorageAppFactory::create("iPhone", settings);
  if (!app || !app->application->launch()) return "the app did not launch";
  platform::UiDriver ui(app->window);
  const auto top = [&]() -> std::shared_ptr<platform::ViewController> {
    auto nav = app->delegate->getNavigationController();
    return nav && !nav->isInTransition() ? nav->topViewController() : nullptr;
  };
  const auto folderAt = [&](const std::string& path) {
    app->window->layoutIfNeeded();
    auto f = std::dynamic_pointer_cast<DirListView>(top());
    return f && f->path() == path && !f->isWaiting() ? f : nullptr;
  };
  const auto tapName = [&](const std::shared_ptr<platform::TableView>& table, const std::string& name) {
    app->window->layoutIfNeeded();
    const int row = rowNamed(*table, name);
    return row >= 0 && ui.tapRow(table, {0, row});
  };

  std::string why;
  // The device's row, then its only disk's folder list, then the folder.
  const auto list = [&] {
    auto l = std::dynamic_pointer_cast<DeviceListView>(top());
    app->window->layoutIfNeeded();
    return l && !l->isWaiting() && rowNamed(*l->tableView(), "Home storage") >= 0 &&
           app->common->isDeviceActive(10) ? l : nullptr;
  };
  if (!loop.runUntil([&] { return list() != nullptr; }, kPatienceSeconds)) why = "no device list";
  if (why.empty() && !tapName(list()->tableView(), "Home storage")) why = "the device row";
  if (why.empty() && !loop.runUntil([&] { return folderAt("/") || folderAt(""); }, kPatienceSeconds))
    why = "the device's root did not show";
  if (why.empty() && folderAt("/") && !(tapName(folderAt("/")->tableView(), "Disk1") &&
                                        loop.runUntil([&] { return folderAt("") != nullptr; }, kPatienceSeconds)))
    why = "the disk did not open";
  if (why.empty() && !(tapName(folderAt("")->tableView(), "Ten thousand") &&
                       loop.runUntil([&] { return folderAt("/Ten%20thousand") != nullptr; }, kPatienceSeconds)))
    why = "the folder did not open";

  Clock::time_point refreshed;
  const auto token = app->common->center().observeUnowned(
      kFileListRefreshed, nullptr, [&](const platform::Notification&) { refreshed = Clock::now(); });
  for (int round = 0; why.empty() && round < kRounds; ++round) {
    auto folder = folderAt("/Ten%20thousand");
    const auto& items = folder->standardToolbarItems();
    const auto button = std::find_if(items.begin(), items.end(), [](const auto& item) {
      return item->systemItem() == platform::BarButtonSystemItem::Refresh;
    });
    g_replyEnded = 0;
    refreshed = {};
    if (button == items.end() || !ui.tapBarItem(*button)) {
      why = "the refresh button";
      break;
    }
    // Rows are configured by the layout that follows the listing.
    if (!loop.runUntil([&] { return folderAt("/Ten%20thousand") && !folder->tableView()->visibleRows().empty(); },
                       kPatienceSeconds) ||
        g_replyEnded == 0 || refreshed == Clock::time_point{}) {
      why = "the listing did not show";
      break;
    }
    const auto configured = Clock::now();
    const Clock::time_point replied{std::chrono::nanoseconds(g_replyEnded.load())};
    figures->toRefreshed.push_back(msBetween(replied, refreshed));
    figures->toConfigured.push_back(msBetween(replied, configured));
    if (app->common->dirEntries.size() != static_cast<size_t>(kEntries)) {
      why = "the listing held " + std::to_string(app->common->dirEntries.size()) + " entries";
      break;
    }
    figures->cells = cellsIn(*folder->tableView());
    figures->visible = static_cast<int>(folder->tableView()->visibleRows().size());
  }
  app->common->center().remove(token);
  app->application->terminate();
  *app = StorageApp{};
  StelCallbackBridge::reset();
  loop.runPending();
  return why;
}

void BM_TenThousandEntryListing(benchmark::State& state) {
  testsupport::HomeNet net;
  if (!net.startWithFile(testsupport::HomeNet::scenarioFile("storage-app"))) {
    state.SkipWithError("the simulated home network did not start");
    return;
  }
  const testsupport::NasDevice home(net, 10);
  char name[32];
  for (int i = 0; i < kEntries; ++i) {
    std::snprintf(name, sizeof name, "/file %05d.txt", i);
    if (!home.putFile(std::string(kFolder) + name, "x")) {
      state.SkipWithError("the device's folder could not be filled");
      return;
    }
  }
  StelvaneProxy::setRequestObserver([](EvHTPRequest& r, EvHTPRequest::ReplyEvent event) {
    if (event == EvHTPRequest::ReplyEvent::kEnded && r.observedAction().empty() &&
        r.observedPath().rfind("/Disk1/Ten", 0) == 0)
      g_replyEnded = nowNs();
  });
  auto loop = platform::MainLoop::create();
  for (auto _ : state) {
    Figures figures;
    const std::string why = run(net, *loop, &figures);
    if (!why.empty()) {
      state.SkipWithError(why.c_str());
      break;
    }
    state.SetIterationTime(median(figures.toConfigured) / 1000);
    state.counters["reply_to_refreshed_ms"] = median(figures.toRefreshed);
    state.counters["reply_to_rows_configured_ms"] = median(figures.toConfigured);
    state.counters["cells_configured"] = figures.cells;
    state.counters["rows_on_screen"] = figures.visible;
  }
  StelvaneProxy::setRequestObserver(nullptr);
  net.stop();
}
BENCHMARK(BM_TenThousandEntryListing)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
