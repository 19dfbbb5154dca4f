// UrlConnection against curl, both fetching from the same nginx on loopback
// in the same run: download throughput of a 512 MiB file (the pieces are
// counted and dropped, as curl writes into /dev/null), with this process's
// peak RSS before and after, which stays flat when nothing accumulates the
// body; and 2000 small JSON answers with 6 requests in flight against
// `curl --parallel --parallel-max 6` over the same URL list. Each benchmark
// reports its own rate, curl's and the ratio.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/UrlConnection.h"
#include "curl_rate.h"
#include "support/http_probe.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"

namespace {

using testsupport::curlSeconds;
using SteadyClock = std::chrono::steady_clock;

constexpr uint64_t kBigFile = 512ull * 1024 * 1024;
constexpr int kSmallRequests = 2000;
constexpr int kInFlight = 6;
constexpr double kPatienceSeconds = 600;

struct Peer {
  Peer() : nginx(testsupport::benchmarkNginxOptions()) {
    loop = platform::MainLoop::create();
    ok = nginx.start();
    if (ok) nginx.writeGeneratedFile("big.bin", kBigFile);
    if (ok) nginx.writeFile("small.json", "{\"status\":\"ok\",\"items\":[1,2,3]}\n");
  }
  std::shared_ptr<platform::MainLoop> loop;
  testsupport::NginxServer nginx;
  testsupport::TempDir scratch;
  bool ok = false;
};

Peer& peer() {
  static Peer p;
  return p;
}

double seconds(SteadyClock::duration d) { return std::chrono::duration<double>(d).count(); }

double peakRssMiB() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_maxrss) / 1024.0;  // ru_maxrss is in KiB
}

platform::UrlRequest requestFor(const std::string& url) { return platform::UrlRequest(*platform::Url::parse(url)); }

// One download on main; true when it finished with every byte counted.
bool download(const std::string& url, uint64_t* bytes) {
  bool ended = false;
  bool good = false;
  uint64_t received = 0;
  platform::UrlConnectionHandlers h;
  h.data = [&](const std::string& piece) { received += piece.size(); };
  h.finish = [&] { ended = good = true; };
  h.fail = [&](const platform::UrlError&) { ended = true; };
  auto connection = platform::UrlConnection::start(requestFor(url), h);
  peer().loop->runUntil([&] { return ended; }, kPatienceSeconds);
  *bytes = received;
  return good;
}

void BM_Download512MiB(benchmark::State& state) {
  Peer& p = peer();
  if (!p.ok) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.httpUrl("/big.bin");
  double ours = 0, curl = 0;
  const double rssBefore = peakRssMiB();
  for (auto _ : state) {
    uint64_t bytes = 0;
    SteadyClock::time_point start = SteadyClock::now();
    if (!download(url, &bytes) || bytes != kBigFile) {
      state.SkipWithError("download failed");
      return;
    }
    double took = seconds(SteadyClock::now() - start);
    state.SetIterationTime(took);
    ours += took;
    double c = curlSeconds({"-o", "/dev/null", url});
    if (c < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curl += c;
  }
  const double mib = static_cast<double>(kBigFile) / (1024 * 1024) * static_cast<double>(state.iterations());
  reportAgainstCurl(state, "MiB/s", mib, ours, curl);
  state.counters["peak_rss_before_MiB"] = rssBefore;
  state.counters["peak_rss_after_MiB"] = peakRssMiB();
}
BENCHMARK(BM_Download512MiB)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

// kSmallRequests answers with kInFlight connections running at any time;
// true when every one finished with a 200.
bool fetchMany(const std::string& url) {
  int started = 0, finished = 0;
  bool good = true;
  std::function<void()> startOne = [&] {
    ++started;
    platform::UrlConnectionHandlers h;
    auto ok = std::make_shared<bool>(false);
    h.response = [ok](const platform::UrlResponse& r) { *ok = r.status == 200; };
    h.finish = [&, ok] {
      ++finished;
      good = good && *ok;
      if (started < kSmallRequests) startOne();
    };
    h.fail = [&](const platform::UrlError&) {
      ++finished;
      good = false;
      if (started < kSmallRequests) startOne();
    };
    platform::UrlConnection::start(requestFor(url), h);
  };
  for (int i = 0; i < kInFlight; ++i) startOne();
  return peer().loop->runUntil([&] { return finished == kSmallRequests; }, kPatienceSeconds) && good;
}

void BM_SmallJsonSixInFlight(benchmark::State& state) {
  Peer& p = peer();
  if (!p.ok) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.httpUrl("/small.json");
  runParallelAgainstCurl(state, [&] { return fetchMany(url); }, url, kSmallRequests, kInFlight, p.scratch.path());
}
BENCHMARK(BM_SmallJsonSixInFlight)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
