// The renderer against a bare SSE echo (sse_echo_peer.h) in the same run,
// each shown in headless Chromium with four pictures changing 25 times a
// second:
// - a tap's round trip: from the finger lifting on the page to the page's
//   text showing the new count (renderer: CDP touch -> input -> the fixture
//   button's handler -> mirror -> SSE -> DOM; echo: touch -> POST -> the
//   same body on SSE -> DOM), p50 and p99 in milliseconds as the page's
//   own clock measures them, and the echo's time over ours (above 1: we are
//   faster);
// - pictures reaching the page per second from the four views, and ours
//   over the echo's;
// with this process's resident memory when each page was up and at the end
// (it holds the servers, the renderer's model and the pictures), which
// stays flat when only the newest pictures are kept.
#include <benchmark/benchmark.h>
#include <json/json.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "browser_on_main_loop.h"
#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "fixture_screen.h"
#include "platform/renderer/Renderer.h"
#include "resident_memory.h"
#include "sse_echo_peer.h"
#include "platform/testing/BrowserClient.h"
#include "platform/ui/Window.h"

namespace {

using benchsupport::residentKiB;
using platform::BrowserClient;
using Phase = BrowserClient::TouchPhase;

constexpr int kTaps = 200;
constexpr double kPictureSeconds = 5;
constexpr double kPatienceSeconds = 120;

std::shared_ptr<platform::MainLoop>& loop() { return benchsupport::benchLoop(); }

template <typename Step>
auto onBrowser(Step step) -> decltype(step()) {
  return benchsupport::onBrowser(step, kPatienceSeconds);
}

void runFor(double seconds) {
  loop()->runUntil([] { return false; }, seconds);
}

std::string quoted(const std::string& text) { return Json::valueToQuotedString(text.c_str()); }

// One page in a browser of its own, with what it needs to be tapped and
// watched.
struct Side {
  BrowserClient browser;
  std::string textSelector;  // the element whose text shows the count
  double x = 0, y = 0;       // where the tap lands
  long residentAtStartKiB = 0;

  bool open(const std::string& url, const std::string& target, std::string selector) {
    BrowserClient::Options options;
    options.width = 700;
    options.height = 520;
    if (!browser.start(options) || !onBrowser([&] { return browser.navigate(url); })) return false;
    textSelector = std::move(selector);
    // The page has drawn its target once it has a box.
    auto box = onBrowser([&] {
      std::optional<Json::Value> out;
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(int(kPatienceSeconds));
      while (std::chrono::steady_clock::now() < deadline) {
        out = browser.evaluate("(() => { const e = document.querySelector(" + quoted(target) +
                               "); if (!e) return null; const r = e.getBoundingClientRect();"
                               " return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null; })()");
        if (!out || out->isArray()) break;
      }
      return out;
    });
    if (!box || !box->isArray()) return false;
    x = (*box)[0].asDouble();
    y = (*box)[1].asDouble();
    residentAtStartKiB = residentKiB();
    return true;
  }

  // Milliseconds on the page's clock from the finger lifting (seen first,
  // on the window) to the count's text reading `expected`.
  std::optional<double> tap(const std::string& expected) {
    const std::string watch =
        "window.roundTrip = new Promise((resolve) => {"
        "  const target = document.querySelector(" + quoted(textSelector) + ");"
        "  let lifted = null;"
        "  window.addEventListener('touchend', () => { lifted = performance.now(); }, {capture: true, once: true});"
        "  const seen = new MutationObserver(() => {"
        "    if (lifted !== null && target.textContent === " + quoted(expected) + ") {"
        "      seen.disconnect(); resolve(performance.now() - lifted); } });"
        "  seen.observe(target, {subtree: true, childList: true, characterData: true});"
        "}); true";
    auto took = onBrowser([&]() -> std::optional<Json::Value> {
      if (!browser.evaluate(watch)) return std::nullopt;
      if (!browser.touch(Phase::kStart, {{1, x, y}}) || !browser.touch(Phase::kEnd, {})) return std::nullopt;
      return browser.evaluate("window.roundTrip");
    });
    if (!took || !took->isNumeric()) return std::nullopt;
    return took->asDouble();
  }

  // Pictures the page fetched per second over kPictureSeconds of the main
  // loop's time. Counted from the page's resource timing: a picture that
  // loads off the document (to take its place only once whole) fires no
  // load event the document sees.
  std::optional<double> picturesPerSecond() {
    if (!onBrowser([&] {
          return browser.evaluate(
              "window.loads = 0; window.since = performance.now();"
              "new PerformanceObserver((list) => {"
              "  for (const e of list.getEntries()) if (e.initiatorType === 'img') ++window.loads;"
              "}).observe({type: 'resource'});"
              " true");
        })) {
      return std::nullopt;
    }
    runFor(kPictureSeconds);
    auto rate = onBrowser(
        [&] { return browser.evaluate("window.loads / ((performance.now() - window.since) / 1000)"); });
    if (!rate || !rate->isNumeric()) return std::nullopt;
    return rate->asDouble();
  }
};

// The renderer showing its fixture screen (the counting button, the four
// changing pictures and the rest).
struct RendererUnderTest {
  std::shared_ptr<rendererfixture::FixtureScreen> screen;
  std::shared_ptr<platform::Window> window;
  std::unique_ptr<platform::renderer::Renderer> renderer;
  std::string uploads;

  bool start() {
    loop();  // the renderer starts on the current main loop
    char folder[] = "/tmp/renderer-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) return false;
    uploads = folder;
    screen = std::make_shared<rendererfixture::FixtureScreen>(rendererfixture::FixtureScreen::Options());
    window = rendererfixture::FixtureScreen::makeWindow(screen);
    platform::renderer::Renderer::Options options;
    options.uploadFolder = uploads;
    options.printUrl = false;
    renderer = platform::renderer::Renderer::start(window, options);
    return renderer != nullptr;
  }
  std::string counterSelector() const { return "[data-view=\"" + std::to_string(screen->counter->id()) + "\"]"; }

  ~RendererUnderTest() {
    renderer.reset();
    if (!uploads.empty()) platform::FileManager::remove(uploads);
  }
};

struct Percentiles {
  double p50 = 0, p99 = 0;
};

Percentiles percentiles(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
    return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
  };
  return {at(0.5), at(0.99)};
}

// kTaps round trips on one side; `count` gives what the page shows before
// each tap.
std::optional<Percentiles> tapRoundTrips(Side& side, const std::function<int()>& count) {
  std::vector<double> took;
  for (int i = 0; i < kTaps; ++i) {
    auto ms = side.tap("Count " + std::to_string(count() + 1));
    if (!ms) return std::nullopt;
    took.push_back(*ms);
  }
  return percentiles(took);
}

double mib(long kib) { return static_cast<double>(kib) / 1024.0; }

// Measures the renderer's page, then the echo's, each in a browser of its
// own; `measure` gets the page and what its count shows before each tap.
using Measure = std::function<bool(Side& side, const std::function<int()>& count)>;

bool fail(benchmark::State& state, const std::string& what, const Side& side) {
  state.SkipWithError((what + ": " + side.browser.lastFailure()).c_str());
  return false;
}

// False (the state told why) when a page did not come up or was not
// measured. The process's resident memory when the renderer's page was up
// and when it was measured goes to *rssStartKiB and *rssEndKiB.
bool onBothPages(benchmark::State& state, const Measure& measure, long* rssStartKiB, long* rssEndKiB) {
  {
    RendererUnderTest renderer;
    Side side;
    if (!renderer.start() ||
        !side.open(renderer.renderer->url(), renderer.counterSelector(), renderer.counterSelector() + " .t span")) {
      return fail(state, "the renderer's page did not come up", side);
    }
    if (!measure(side, [&] { return renderer.screen->count(); })) {
      return fail(state, "the renderer's page was not measured", side);
    }
    *rssStartKiB = side.residentAtStartKiB;
    *rssEndKiB = residentKiB();
    onBrowser([&] { return side.browser.close(); });
  }
  benchpeer::SseEchoPeer peer;
  Side side;
  if (!peer.start() || !side.open(peer.url(), "#tap", "#tap span")) {
    return fail(state, "the echo's page did not come up", side);
  }
  int taps = 0;
  if (!measure(side, [&] { return taps++; })) return fail(state, "the echo's page was not measured", side);
  onBrowser([&] { return side.browser.close(); });
  return true;
}

// A measure that keeps each page's result, in order, in *results.
template <typename Result>
Measure keeping(std::vector<Result>* results,
                std::function<std::optional<Result>(Side&, const std::function<int()>&)> one) {
  return [results, one](Side& side, const std::function<int()>& count) {
    auto result = one(side, count);
    if (result) results->push_back(*result);
    return result.has_value();
  };
}

void BM_TapRoundTrip(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<Percentiles> took;  // ours, the echo's
    long rssStart = 0, rssEnd = 0;
    if (!onBothPages(state, keeping<Percentiles>(&took, tapRoundTrips), &rssStart, &rssEnd)) return;
    state.counters["p50_ms"] = took[0].p50;
    state.counters["p99_ms"] = took[0].p99;
    state.counters["echo_p50_ms"] = took[1].p50;
    state.counters["echo_p99_ms"] = took[1].p99;
    state.counters["ratio_p50_vs_echo"] = took[1].p50 / took[0].p50;
    state.counters["ratio_p99_vs_echo"] = took[1].p99 / took[0].p99;
    state.counters["rss_start_MiB"] = mib(rssStart);
    state.counters["rss_end_MiB"] = mib(rssEnd);
  }
}
BENCHMARK(BM_TapRoundTrip)->Iterations(1)->Unit(benchmark::kSecond);

void BM_PicturesPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    std::vector<double> rates;  // ours, the echo's
    long rssStart = 0, rssEnd = 0;
    const auto rate = [](Side& side, const std::function<int()>&) { return side.picturesPerSecond(); };
    if (!onBothPages(state, keeping<double>(&rates, rate), &rssStart, &rssEnd)) return;
    state.counters["pictures/s"] = rates[0];
    state.counters["echo_pictures/s"] = rates[1];
    state.counters["ratio_vs_echo"] = rates[0] / rates[1];
    state.counters["rss_start_MiB"] = mib(rssStart);
    state.counters["rss_end_MiB"] = mib(rssEnd);
  }
}
BENCHMARK(BM_PicturesPerSecond)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  std::string why;
  if (BrowserClient::findBrowser(&why).empty()) {
    std::fprintf(stderr, "renderer_bench: no browser: %s\n", why.c_str());
    return 0;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
