// Two agents, one process each, behind Linux NATs in the lab of network
// namespaces (support/nat_lab.h) with stund, coturn and our relay in the
// public namespace: for every ordered pair of NAT kinds, the time from
// setting the remote candidates to the first selected pair and to READY,
// medians over both sides of the cells that end on a direct pair and of
// those that end on a relayed one, and the share of cells that end on a
// direct pair beside the share where a direct path exists (the lab's
// routers decide that, not the agent). Google mode runs once more with
// pruning on nomination, the baseline for how long READY waits for better
// pairs still in progress. Cells run in NAT_LAB_BENCH_LANES
// parallel lanes (4 unless set): the agents mostly wait on pacing and
// retransmission timers, not on the CPU. Needs root.
//
// This program is also the lab's peer: started with NAT_LAB_PEER set, it
// drives one agent instead of running benchmarks.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "support/nat_lab.h"
#include "support/nat_lab_cell.h"
#include "support/peer_process.h"
#include "tarnwick/mainloop/loop_thread.h"

namespace {

using testsupport::LabReport;
using testsupport::LabRun;
using testsupport::NatKind;
using testsupport::NatLab;
using testsupport::PeerProcess;

enum class Outcome { kDirect, kRelayed, kFailed };

struct CellResult {
  Outcome outcome = Outcome::kFailed;
  LabReport sides[2];
  std::string error;
};

CellResult run_cell(const LabRun& cell, const std::string& self) {
  CellResult result;
  NatLab lab(cell.a, cell.b);
  if (!lab.ok()) {
    result.error = lab.error();
    return result;
  }
  testsupport::LabServers servers;
  if (!servers.start(lab)) {
    result.error = "servers did not start";
    return result;
  }
  testsupport::TempDir dir;
  PeerProcess peers[2];
  if (!testsupport::startLabPeers(lab, cell, self, dir.path(), peers)) {
    result.error = "peer did not start";
    return result;
  }
  auto done = [&](int side) {
    LabReport r = testsupport::parseLabReport(peers[side].log());
    return r.readyWithData() || r.lastState() == TARN_COMPONENT_STATE_FAILED;
  };
  looptest::waitFor([&] { return done(0) && done(1); }, std::chrono::seconds(60));
  testsupport::stopLabPeers(dir.path());
  for (int side = 0; side < 2; side++)
    result.sides[side] = testsupport::parseLabReport(peers[side].log());
  if (result.sides[0].readyWithData() && result.sides[1].readyWithData()) {
    result.outcome = result.sides[0].lastRelayed || result.sides[1].lastRelayed
                         ? Outcome::kRelayed
                         : Outcome::kDirect;
  }
  return result;
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Every ordered pair of NAT kinds with one compatibility and one relay.
// With prune set, a nomination cancels every pair still in progress, so
// READY does not wait for better pairs to time out: the baseline that shows
// how long the default waits for them.
void BM_NatLabSetUp(benchmark::State& state, bool google, const char* relay, bool prune) {
  if (!NatLab::available()) {
    state.SkipWithError("the NAT lab needs root, ip and iptables");
    return;
  }
  const NatKind kinds[] = {NatKind::kNone, NatKind::kEim, NatKind::kSym, NatKind::kUdpBlock};
  std::vector<LabRun> cells;
  for (NatKind a : kinds)
    for (NatKind b : kinds)
      cells.push_back(
          {a, b, google ? TARN_COMPATIBILITY_GOOGLE : TARN_COMPATIBILITY_RFC5245, relay, prune});
  const int lanes = std::max(1, atoi(testsupport::labEnv("NAT_LAB_BENCH_LANES", "4").c_str()));
  const std::string self = testsupport::selfPath();
  for (auto _ : state) {
    std::vector<CellResult> results(cells.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> threads;
    for (int lane = 0; lane < lanes; lane++)
      threads.emplace_back([&] {
        for (size_t i; (i = next++) < cells.size();) results[i] = run_cell(cells[i], self);
      });
    for (std::thread& t : threads) t.join();

    std::vector<double> selected[2], ready[2], gap[2];
    // READY either follows the selection or waits out better pairs' checks,
    // so the medians alone hide a split: the share of sides within 200 ms.
    size_t close[2] = {0, 0};
    size_t direct = 0, possible = 0, failed = 0, no_path = 0;
    for (size_t i = 0; i < cells.size(); i++) {
      const CellResult& r = results[i];
      bool none = false;
      if (testsupport::labDirectPathExists(cells[i].a, cells[i].b)) {
        possible++;
      } else if (!testsupport::labRelayReachable(cells[i].a, relay) ||
                 !testsupport::labRelayReachable(cells[i].b, relay)) {
        none = true;
        no_path++;
      }
      if (r.outcome == Outcome::kFailed) {
        failed++;
        fprintf(stderr, "%s_%s: no READY with data on both sides%s%s%s\n",
                testsupport::natKindName(cells[i].a), testsupport::natKindName(cells[i].b),
                none ? " (no path exists)" : "", r.error.empty() ? "" : ": ", r.error.c_str());
        continue;
      }
      int k = r.outcome == Outcome::kDirect ? 0 : 1;
      if (k == 0) direct++;
      for (const LabReport& s : r.sides) {
        selected[k].push_back(static_cast<double>(s.firstSelectedMs));
        ready[k].push_back(static_cast<double>(s.readyMs));
        gap[k].push_back(static_cast<double>(s.readyMs - s.firstSelectedMs));
        if (s.readyMs - s.firstSelectedMs <= 200) close[k]++;
      }
    }
    state.counters["direct_cells"] = static_cast<double>(direct);
    state.counters["relayed_cells"] = static_cast<double>(cells.size() - direct - failed);
    state.counters["failed_cells"] = static_cast<double>(failed);
    state.counters["no_path_cells"] = static_cast<double>(no_path);
    state.counters["direct_share"] = static_cast<double>(direct) / cells.size();
    state.counters["direct_path_share"] = static_cast<double>(possible) / cells.size();
    state.counters["direct_select_ms"] = median(selected[0]);
    state.counters["direct_ready_ms"] = median(ready[0]);
    state.counters["direct_ready_after_select_ms"] = median(gap[0]);
    state.counters["relayed_select_ms"] = median(selected[1]);
    state.counters["relayed_ready_ms"] = median(ready[1]);
    state.counters["relayed_ready_after_select_ms"] = median(gap[1]);
    auto share = [](size_t part, size_t whole) {
      return whole == 0 ? -1.0 : static_cast<double>(part) / whole;
    };
    state.counters["direct_ready_close_share"] = share(close[0], gap[0].size());
    state.counters["relayed_ready_close_share"] = share(close[1], gap[1].size());
  }
}
BENCHMARK_CAPTURE(BM_NatLabSetUp, google_ours, true, "ours", false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_NatLabSetUp, google_ours_prune, true, "ours", true)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_NatLabSetUp, rfc_coturn_udp, false, "turnudp", false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_NatLabSetUp, rfc_coturn_tcp, false, "turntcp", false)
    ->Iterations(1)
    ->UseRealTime()
    ->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  if (getenv("NAT_LAB_PEER") != nullptr) return testsupport::runLabPeer();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
