// HTTP client against curl, both fetching from the same nginx on loopback
// in the same run: download throughput of a 512 MiB file (streaming and
// whole-body; curl writes into nothing for streaming and into a file in
// /dev/shm for whole-body, which like our client fills fresh memory) and
// sequential keep-alive requests per second through one
// pooled transport (curl: one process with a URL list, which keeps its
// connection). Each benchmark reports its own rate, curl's and the ratio.
// nginx sends files with sendfile from one worker per core, so that it is
// not what both clients wait on; the downloads report the CPU time each
// client and nginx spent (nginx's as the share of the download's time it
// was busy), our page faults per MiB and the best and worst single
// iteration's ratio (fresh memory on a virtual machine costs very
// differently from one moment to the next, and the spread shows it; the
// whole-body download warms both clients up first, see there).
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

#include "core/CoreRegistration.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/runtime/GlobalEnv.h"
#include "curl_rate.h"
#include "process_cpu.h"
#include "support/http_probe.h"
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "support/pool_tunnel.h"

namespace {

using testsupport::curlSeconds;

constexpr uint64_t kBigFile = 512ull * 1024 * 1024;
constexpr int kSmallRequests = 2000;

using Clock = std::chrono::steady_clock;

struct Peer {
  Peer() : nginx(testsupport::benchmarkNginxOptions()) {
    createCoreRuntime();
    ok = nginx.start();
    if (ok) nginx.writeGeneratedFile("big.bin", kBigFile);
    if (ok) nginx.writeFile("small.txt", "a small answer\n");
  }
  testsupport::NginxServer nginx;
  testsupport::TempDir scratch;
  bool ok = false;
};

Peer& peer() {
  static Peer p;
  return p;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

double seconds(const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; }

// CPU time and minor page faults of this process, or of its reaped
// children (curl).
struct Usage {
  double cpu = 0;
  long minflt = 0;
};

Usage usage(int who) {
  rusage u{};
  getrusage(who, &u);
  return {seconds(u.ru_utime) + seconds(u.ru_stime), u.ru_minflt};
}

using benchsupport::treeCpuSeconds;

// One exchange; true when it ended without error.
bool fetch(const std::string& url, bool streaming, uint64_t* bytes,
           const std::shared_ptr<testsupport::PoolTunnel>& tunnel = nullptr) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  bool good = false;
  uint64_t received = 0;
  auto client = std::make_shared<HTTPClient>(
      [&](std::shared_ptr<HTTPClient> c) {
        std::lock_guard<std::mutex> lock(m);
        received += c->getBody().size();
        if (c->isStreaming() && !c->isFinished() && !c->hasError()) return;
        good = !c->hasError();
        done = true;
        cv.notify_one();
      },
      streaming);
  auto request = std::make_shared<HTTPRequest>(url, 0);
  if (tunnel) {
    client->sendViaTunnel(request, tunnel);
  } else {
    client->send(request, 60.0f);
  }
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
  *bytes = received;
  return good;
}

void BM_Download512MiB(benchmark::State& state) {
  Peer& p = peer();
  const bool streaming = state.range(0) == 1;
  state.SetLabel(streaming ? "streaming" : "whole body");
  if (!p.ok) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.httpUrl("/big.bin");
  // Whole body lands in memory; curl's like-for-like peer writes to tmpfs.
  const std::string curlOut = streaming ? "/dev/null" : "/dev/shm/http_bench_big.bin";
  double ours = 0, curl = 0;
  double oursCpu = 0, curlCpu = 0, nginxOurs = 0, nginxCurl = 0;
  long faults = 0;
  double bestRatio = 0, worstRatio = 0;
  if (!streaming) {
    // One untimed download each first. The first 512 MiB either client
    // takes is fresh memory, on a virtual machine several times dearer than
    // memory freed a moment ago, and the client that runs second would get
    // the first one's freed pages: without it the order, not the client,
    // decides the first iteration.
    uint64_t bytes = 0;
    if (!fetch(url, streaming, &bytes) || bytes != kBigFile || curlSeconds({"-o", curlOut, url}) < 0) {
      state.SkipWithError("warm-up download failed");
      return;
    }
    std::remove(curlOut.c_str());
  }
  for (auto _ : state) {
    uint64_t bytes = 0;
    const Usage selfBefore = usage(RUSAGE_SELF);
    const double nginxBefore = treeCpuSeconds(p.nginx.pid());
    Clock::time_point start = Clock::now();
    if (!fetch(url, streaming, &bytes) || bytes != kBigFile) {
      state.SkipWithError("download failed");
      return;
    }
    double took = seconds(Clock::now() - start);
    const Usage selfAfter = usage(RUSAGE_SELF);
    const double nginxBetween = treeCpuSeconds(p.nginx.pid());
    state.SetIterationTime(took);
    ours += took;
    oursCpu += selfAfter.cpu - selfBefore.cpu;
    faults += selfAfter.minflt - selfBefore.minflt;
    nginxOurs += nginxBetween - nginxBefore;
    const Usage curlBefore = usage(RUSAGE_CHILDREN);
    double c = curlSeconds({"-o", curlOut, url});
    curlCpu += usage(RUSAGE_CHILDREN).cpu - curlBefore.cpu;
    nginxCurl += treeCpuSeconds(p.nginx.pid()) - nginxBetween;
    if (!streaming) std::remove(curlOut.c_str());
    if (c < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curl += c;
    const double ratio = c / took;
    bestRatio = bestRatio == 0 ? ratio : std::max(bestRatio, ratio);
    worstRatio = worstRatio == 0 ? ratio : std::min(worstRatio, ratio);
  }
  const double mib = static_cast<double>(kBigFile) / (1024 * 1024) * static_cast<double>(state.iterations());
  reportAgainstCurl(state, "MiB/s", mib, ours, curl);
  state.counters["cpu_s/GiB"] = oursCpu / (mib / 1024);
  state.counters["curl_cpu_s/GiB"] = curlCpu / (mib / 1024);
  state.counters["cpu_vs_curl"] = oursCpu / curlCpu;
  state.counters["nginx_busy"] = nginxOurs / ours;
  state.counters["nginx_busy_curl"] = nginxCurl / curl;
  state.counters["minflt/MiB"] = static_cast<double>(faults) / mib;
  state.counters["ratio_best_iteration"] = bestRatio;
  state.counters["ratio_worst_iteration"] = worstRatio;
}
BENCHMARK(BM_Download512MiB)->Arg(1)->Arg(0)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_KeepAliveRequests(benchmark::State& state) {
  Peer& p = peer();
  if (!p.ok) {
    state.SkipWithError("nginx did not start");
    return;
  }
  const std::string url = p.nginx.httpUrl("/small.txt");
  const std::string list = testsupport::writeCurlUrlList(p.scratch.path() + "/urls.conf", url, kSmallRequests);
  double ours = 0, curl = 0;
  for (auto _ : state) {
    auto tunnel = std::make_shared<testsupport::PoolTunnel>();
    Clock::time_point start = Clock::now();
    for (int i = 0; i < kSmallRequests; ++i) {
      uint64_t bytes = 0;
      if (!fetch(url, false, &bytes, tunnel)) {
        state.SkipWithError("request failed");
        return;
      }
    }
    double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    ours += took;
    if (tunnel->transportsMade() != 1) {
      state.SkipWithError("the pooled connection was not reused");
      return;
    }
    double c = curlSeconds({"--config", list});
    if (c < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curl += c;
  }
  const double requests = static_cast<double>(kSmallRequests) * static_cast<double>(state.iterations());
  reportAgainstCurl(state, "requests/s", requests, ours, curl);
}
BENCHMARK(BM_KeepAliveRequests)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
