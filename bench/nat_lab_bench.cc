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
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_priv.h"
#include "agent/component.h"
#include "agent/stream.h"
#include "support/ice_peer.h"
#include "support/nat_lab.h"
#include "support/peer_process.h"
#include "tarnwick/mainloop/loop_thread.h"
#include "util/gmem.h"

namespace {

using testsupport::NatKind;
using testsupport::NatLab;
using testsupport::PeerProcess;

const int kStunPort = 3478;
const int kCoturnPort = 3480;
const int kRelayPort = 3490;
const char kRelayUser[] = "alice";
const char kRelayPassword[] = "secret";

std::string env(const char* name, const char* fallback = "") {
  const char* value = getenv(name);
  return value != nullptr ? value : fallback;
}

bool file_exists(const std::string& path) { return access(path.c_str(), F_OK) == 0; }

void write_atomically(const std::string& path, const std::string& content) {
  std::string tmp = path + ".tmp";
  std::ofstream(tmp) << content;
  rename(tmp.c_str(), path.c_str());
}

// ---- the peer ------------------------------------------------------------------

// One agent: gathers, writes its text and credentials to DIR, applies the
// other side's once they appear, and reports "SELECTED relayed ms" (relayed
// 1 when either end of the new pair is a relayed candidate), "STATE n ms"
// and "RECV" on standard output; once READY it sends a datagram every
// 50 ms until DIR/stop appears.
int run_peer() {
  const std::string name = env("NAT_LAB_PEER"), other = env("NAT_LAB_OTHER");
  const std::string dir = env("NAT_LAB_DIR"), relay = env("NAT_LAB_RELAY", "none");
  testsupport::LoopThread loop;
  testsupport::IcePeerConfig config;
  config.compatibility =
      env("NAT_LAB_COMPAT") == "google" ? TARN_COMPATIBILITY_GOOGLE : TARN_COMPATIBILITY_RFC5245;
  config.controlling = env("NAT_LAB_CONTROLLING") == "1";
  config.stun_server = NatLab::kServerIp;
  config.stun_port = kStunPort;
  config.local_addresses.clear();
  testsupport::IcePeer peer(&loop, config);
  // The selected pair's types, read on the loop thread when it changes.
  std::mutex mutex;
  std::vector<std::pair<bool, std::chrono::steady_clock::time_point>> selections;
  peer.on_event = [&](const char* event) {
    if (std::string(event) != "selected-pair") return;
    bool relayed = false;
    agent_lock();
    Component* component;
    if (agent_find_component(peer.agent(), peer.stream(), 1, nullptr, &component) &&
        component->selected_pair.local != nullptr && component->selected_pair.remote != nullptr) {
      relayed = component->selected_pair.local->type == TARN_CANDIDATE_TYPE_RELAYED ||
                component->selected_pair.remote->type == TARN_CANDIDATE_TYPE_RELAYED;
    }
    agent_unlock();
    std::lock_guard<std::mutex> guard(mutex);
    selections.emplace_back(relayed, std::chrono::steady_clock::now());
  };
  if (env("NAT_LAB_PRUNE") == "1") {
    loop.run([&] {
      agent_lock();
      if (Stream* stream = agent_find_stream(peer.agent(), peer.stream()))
        stream->prune_on_nomination = true;
      agent_unlock();
    });
  }
  if (relay != "none") {
    bool ok = false;
    int port = relay == "ours" ? kRelayPort : kCoturnPort;
    TarnRelayType type = relay == "turnudp" ? TARN_RELAY_TYPE_TURN_UDP : TARN_RELAY_TYPE_TURN_TCP;
    loop.run([&] {
      ok = tarn_agent_set_relay_info(peer.agent(), peer.stream(), 1, NatLab::kServerIp,
                                     static_cast<unsigned>(port), kRelayUser, kRelayPassword,
                                     type);
    });
    if (!ok) return 2;
  }
  if (!peer.gather() || !peer.wait_until([&] { return peer.gathering_done; },
                                         std::chrono::seconds(60))) {
    return 3;
  }
  char* ufrag = nullptr;
  char* pwd = nullptr;
  loop.run([&] { tarn_agent_get_local_credentials(peer.agent(), peer.stream(), &ufrag, &pwd); });
  write_atomically(dir + "/" + name + ".cred", std::string(ufrag) + " " + pwd);
  g_free(ufrag);
  g_free(pwd);
  write_atomically(dir + "/" + name + ".text", peer.local_text(nullptr, 0));
  std::string other_path = dir + "/" + other + ".text";
  if (!looptest::waitFor([&] { return file_exists(other_path); }, std::chrono::seconds(120)))
    return 4;
  std::istringstream cred(testsupport::readFile(dir + "/" + other + ".cred"));
  std::string other_ufrag, other_pwd;
  cred >> other_ufrag >> other_pwd;
  loop.run([&] {
    tarn_agent_set_remote_credentials(peer.agent(), peer.stream(), other_ufrag.c_str(),
                                      other_pwd.c_str());
  });
  const auto set_at = std::chrono::steady_clock::now();
  if (peer.apply_remote_text(testsupport::readFile(other_path), nullptr) <= 0) return 5;
  auto ms = [&](std::chrono::steady_clock::time_point at) {
    return static_cast<long long>(
        std::chrono::duration_cast<std::chrono::milliseconds>(at - set_at).count());
  };
  size_t states = 0, selected = 0, received = 0;
  unsigned sent = 0;
  while (!file_exists(dir + "/stop")) {
    bool ready = false;
    {
      std::lock_guard<std::mutex> guard(mutex);
      for (; selected < selections.size(); selected++)
        printf("SELECTED %d %lld\n", selections[selected].first ? 1 : 0,
               ms(selections[selected].second));
    }
    {
      auto guard = peer.lock();
      // States carry no time of their own: the poll's time is within 10 ms.
      for (; states < peer.states.size(); states++)
        printf("STATE %u %lld\n", peer.states[states], ms(std::chrono::steady_clock::now()));
      for (; received < peer.received.size(); received++) printf("RECV\n");
      ready = !peer.states.empty() && peer.states.back() == TARN_COMPONENT_STATE_READY;
    }
    fflush(stdout);
    if (ready && sent < 100) peer.send("dgram-" + name + "-" + std::to_string(sent++));
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return 0;
}

// ---- the lab's servers ---------------------------------------------------------

class LabServers {
 public:
  bool start(const NatLab& lab) {
    std::vector<std::string> stund = NatLab::inNamespace(lab.publicNamespace());
    stund.insert(stund.end(), {testsupport::findProgram("stund"), "-h", NatLab::kServerIp, "-a",
                               NatLab::kServerIp2});
    std::string conf = dir_.writeFile(
        "turnserver.conf",
        std::string("listening-ip=") + NatLab::kServerIp + "\nlistening-port=" +
            std::to_string(kCoturnPort) + "\nrelay-ip=" + NatLab::kServerIp +
            "\nmin-port=49152\nmax-port=49400\nlt-cred-mech\nuser=" + kRelayUser + ":" +
            kRelayPassword + "\nrealm=example.org\nno-tls\nno-dtls\nno-cli\nfingerprint\n"
            "log-file=stdout\nsimple-log\npidfile=" + dir_.path() + "/turnserver.pid\nuserdb=" +
            dir_.path() + "/turndb\n");
    std::vector<std::string> coturn = NatLab::inNamespace(lab.publicNamespace());
    coturn.insert(coturn.end(), {testsupport::findProgram("turnserver"), "-c", conf});
    std::vector<std::string> relay = NatLab::inNamespace(lab.publicNamespace());
    relay.insert(relay.end(), {std::string(TESTBED_DIR) + "/testbed-relay",
                               "--port=" + std::to_string(kRelayPort),
                               std::string("--address=") + NatLab::kServerIp});
    return stund_.start(stund, dir_.path() + "/stund.log") &&
           coturn_.start(coturn, dir_.path() + "/coturn.log") &&
           relay_.start(relay, dir_.path() + "/relay.log") && wait_listening(lab);
  }

 private:
  bool wait_listening(const NatLab& lab) {
    std::string out = dir_.path() + "/ss";
    return looptest::waitFor(
        [&] {
          std::vector<std::string> ss = NatLab::inNamespace(lab.publicNamespace());
          ss.insert(ss.end(), {testsupport::findProgram("ss"), "-Hltun"});
          if (testsupport::runCommand(ss, out) != 0) return false;
          std::string text = testsupport::readFile(out);
          auto has = [&](const std::string& proto, int port) {
            std::istringstream lines(text);
            std::string line;
            while (std::getline(lines, line))
              if (line.compare(0, proto.size(), proto) == 0 &&
                  line.find(":" + std::to_string(port) + " ") != std::string::npos) {
                return true;
              }
            return false;
          };
          return has("tcp", kCoturnPort) && has("udp", kCoturnPort) && has("tcp", kRelayPort) &&
                 has("udp", kStunPort);
        },
        std::chrono::seconds(30));
  }

  testsupport::TempDir dir_;
  PeerProcess stund_, coturn_, relay_;
};

// ---- one cell ----------------------------------------------------------------------

struct Side {
  long long first_selected_ms = -1;
  long long ready_ms = -1;
  bool last_relayed = false;
  unsigned last_state = 0;
  size_t received = 0;
};

Side parse(const std::string& log) {
  Side s;
  std::istringstream lines(log);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string word;
    words >> word;
    if (word == "STATE") {
      long long at;
      words >> s.last_state >> at;
      if (s.last_state == TARN_COMPONENT_STATE_READY && s.ready_ms < 0) s.ready_ms = at;
    } else if (word == "SELECTED") {
      int relayed;
      long long at;
      words >> relayed >> at;
      if (s.first_selected_ms < 0) s.first_selected_ms = at;
      s.last_relayed = relayed != 0;
    } else if (word == "RECV") {
      s.received++;
    }
  }
  return s;
}

struct Cell {
  NatKind a, b;
  bool google;
  const char* relay;
  bool prune;
};

enum class Outcome { kDirect, kRelayed, kFailed };

struct CellResult {
  Outcome outcome = Outcome::kFailed;
  Side sides[2];
  std::string error;
};

bool ready_with_data(const Side& s) {
  return s.last_state == TARN_COMPONENT_STATE_READY && s.received >= 3;
}

CellResult run_cell(const Cell& cell, const std::string& self) {
  CellResult result;
  NatLab lab(cell.a, cell.b);
  if (!lab.ok()) {
    result.error = lab.error();
    return result;
  }
  LabServers servers;
  if (!servers.start(lab)) {
    result.error = "servers did not start";
    return result;
  }
  testsupport::TempDir dir;
  PeerProcess peers[2];
  const char* names[2] = {"a", "b"};
  for (int side = 0; side < 2; side++) {
    std::vector<std::string> argv = NatLab::inNamespace(lab.sideNamespace(side));
    argv.insert(argv.end(),
                {testsupport::findProgram("env"), std::string("NAT_LAB_PEER=") + names[side],
                 std::string("NAT_LAB_OTHER=") + names[1 - side], "NAT_LAB_DIR=" + dir.path(),
                 std::string("NAT_LAB_COMPAT=") + (cell.google ? "google" : "rfc"),
                 std::string("NAT_LAB_CONTROLLING=") + (side == 0 ? "1" : "0"),
                 std::string("NAT_LAB_RELAY=") + cell.relay,
                 std::string("NAT_LAB_PRUNE=") + (cell.prune ? "1" : "0"), self});
    if (!peers[side].start(argv, dir.path() + "/" + names[side] + ".log")) {
      result.error = "peer did not start";
      return result;
    }
  }
  auto done = [&](int side) {
    Side s = parse(peers[side].log());
    return ready_with_data(s) || s.last_state == TARN_COMPONENT_STATE_FAILED;
  };
  looptest::waitFor([&] { return done(0) && done(1); }, std::chrono::seconds(60));
  write_atomically(dir.path() + "/stop", "");
  for (int side = 0; side < 2; side++) result.sides[side] = parse(peers[side].log());
  if (ready_with_data(result.sides[0]) && ready_with_data(result.sides[1])) {
    result.outcome = result.sides[0].last_relayed || result.sides[1].last_relayed
                         ? Outcome::kRelayed
                         : Outcome::kDirect;
  }
  return result;
}

// Where the lab's routers let a direct path exist (the first side
// controlling; a symmetric side reaches an open one through a
// peer-reflexive candidate).
bool direct_path_exists(NatKind a, NatKind b) {
  if (a == NatKind::kUdpBlock || b == NatKind::kUdpBlock) return false;
  return a == NatKind::kNone || b == NatKind::kNone ||
         (a == NatKind::kEim && b == NatKind::kEim);
}

double median(std::vector<double> v) {
  if (v.empty()) return -1;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 == 1 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

std::string self_path() {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof(self) - 1);
  if (n <= 0) return "";
  self[n] = '\0';
  return self;
}

bool relay_reachable(NatKind kind, const std::string& relay) {
  return relay != "turnudp" || kind != NatKind::kUdpBlock;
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
  std::vector<Cell> cells;
  for (NatKind a : kinds)
    for (NatKind b : kinds) cells.push_back({a, b, google, relay, prune});
  const int lanes = std::max(1, atoi(env("NAT_LAB_BENCH_LANES", "4").c_str()));
  const std::string self = self_path();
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
      if (direct_path_exists(cells[i].a, cells[i].b)) {
        possible++;
      } else if (!relay_reachable(cells[i].a, relay) || !relay_reachable(cells[i].b, relay)) {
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
      for (const Side& s : r.sides) {
        selected[k].push_back(static_cast<double>(s.first_selected_ms));
        ready[k].push_back(static_cast<double>(s.ready_ms));
        gap[k].push_back(static_cast<double>(s.ready_ms - s.first_selected_ms));
        if (s.ready_ms - s.first_selected_ms <= 200) close[k]++;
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
  if (getenv("NAT_LAB_PEER") != nullptr) return run_peer();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
