// The ICE agent on loopback: time from gathering to both components ready
// for two agents with the tunnel's settings (Google mode, controlling, 20 ms
// pacing), and datagram throughput through the selected pair against the
// named peer, a plain UDP socket pair, measured in the same run.
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "support/ice_peer.h"

namespace {

using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;

const size_t kDatagram = 1200;
const unsigned kBatch = 32;
const unsigned kBatches = 2000;

bool ready(IcePeer* peer) {
  return peer->wait_until([&] {
    return !peer->states.empty() && peer->states.back() == TARN_COMPONENT_STATE_READY;
  });
}

// Two connected agents: a controls, b is controlled.
struct ConnectedPair {
  std::unique_ptr<IcePeer> a, b;
  bool connect(LoopThread* loop) {
    IcePeerConfig ca, cb;
    cb.controlling = false;
    a.reset(new IcePeer(loop, ca));
    b.reset(new IcePeer(loop, cb));
    if (!a->gather() || !b->gather()) return false;
    if (!a->wait_until([&] { return a->gathering_done; }) ||
        !b->wait_until([&] { return b->gathering_done; })) {
      return false;
    }
    if (b->apply_remote_text(a->local_text(nullptr, 0), nullptr) <= 0 ||
        a->apply_remote_text(b->local_text(nullptr, 0), nullptr) <= 0) {
      return false;
    }
    return ready(a.get()) && ready(b.get());
  }
};

void BM_GatherToReady(benchmark::State& state) {
  LoopThread loop;
  for (auto _ : state) {
    ConnectedPair pair;
    if (!pair.connect(&loop)) {
      state.SkipWithError("agents did not connect");
      return;
    }
    state.PauseTiming();
    pair.a.reset();
    pair.b.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_GatherToReady)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Batches pumped through the selected pair on the loop thread alone, the
// way the tunnel sends and receives: the next batch goes out from the
// receive callback once the one before it has arrived whole. So, like the
// UDP pair below, one thread sends a batch and then receives it; the bench
// thread only starts the run and collects its end, and no cross-thread
// hand-off per batch is measured that the UDP pair would not pay.
struct Pump {
  TarnAgent* sender = nullptr;
  unsigned int stream = 0;
  std::string data = std::string(kDatagram, 'x');
  size_t sent = 0;     // loop thread only
  size_t arrived = 0;  // loop thread only
  std::mutex mutex;
  std::condition_variable finished;
  bool done = false;  // under mutex
  size_t total = 0;   // under mutex, copied from arrived when done

  void send_batch() {
    for (unsigned i = 0; i < kBatch; i++) {
      tarn_agent_send(sender, stream, 1, data.size(), data.data());
    }
    sent += kBatch;
  }
  void finish() {
    std::lock_guard<std::mutex> lock(mutex);
    done = true;
    total = arrived;
    finished.notify_one();
  }
};

void pump_arrival(TarnAgent*, unsigned int, unsigned int, unsigned int, char*, void* data) {
  Pump* pump = static_cast<Pump*>(data);
  if (++pump->arrived < pump->sent) return;
  if (pump->sent < static_cast<size_t>(kBatch) * kBatches) {
    pump->send_batch();
  } else {
    pump->finish();
  }
}

// Returns the bytes that arrived; a datagram lost on loopback stalls the
// pump, and the run then ends with what arrived so far.
double agent_bytes(ConnectedPair* pair) {
  Pump pump;
  IcePeer* a = pair->a.get();
  IcePeer* b = pair->b.get();
  pump.sender = a->agent();
  pump.stream = a->stream();
  b->loop()->run([&] {
    tarn_agent_attach_recv(b->agent(), b->stream(), 1, b->loop()->context(), pump_arrival, &pump);
    pump.send_batch();
  });
  {
    std::unique_lock<std::mutex> lock(pump.mutex);
    pump.finished.wait_for(lock, std::chrono::seconds(10), [&] { return pump.done; });
  }
  // Detached on the loop thread: no callback can run after this.
  b->loop()->run([&] {
    tarn_agent_attach_recv(b->agent(), b->stream(), 1, nullptr, nullptr, nullptr);
    if (!pump.done) pump.finish();
  });
  return static_cast<double>(pump.total * kDatagram);
}

double udp_bytes() {
  int a = socket(AF_INET, SOCK_DGRAM, 0), b = socket(AF_INET, SOCK_DGRAM, 0);
  struct sockaddr_in addr = {};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(b, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  socklen_t len = sizeof(addr);
  getsockname(b, reinterpret_cast<sockaddr*>(&addr), &len);
  std::string data(kDatagram, 'x');
  size_t arrived = 0;
  char buf[2048];
  for (unsigned batch = 0; batch < kBatches; batch++) {
    for (unsigned i = 0; i < kBatch; i++)
      sendto(a, data.data(), data.size(), 0, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
    for (unsigned i = 0; i < kBatch; i++) {
      struct pollfd pfd = {b, POLLIN, 0};
      if (poll(&pfd, 1, 200) != 1) break;
      if (recv(b, buf, sizeof(buf), 0) > 0) arrived++;
    }
  }
  close(a);
  close(b);
  return static_cast<double>(arrived * kDatagram);
}

void BM_SelectedPairThroughputAgainstUdp(benchmark::State& state) {
  LoopThread loop;
  ConnectedPair pair;
  if (!pair.connect(&loop)) {
    state.SkipWithError("agents did not connect");
    return;
  }
  double agent_total = 0, agent_seconds = 0, udp_total = 0, udp_seconds = 0;
  for (auto _ : state) {
    auto start = std::chrono::steady_clock::now();
    agent_total += agent_bytes(&pair);
    auto middle = std::chrono::steady_clock::now();
    udp_total += udp_bytes();
    auto end = std::chrono::steady_clock::now();
    agent_seconds += std::chrono::duration<double>(middle - start).count();
    udp_seconds += std::chrono::duration<double>(end - middle).count();
  }
  double agent_rate = agent_total / agent_seconds;
  double udp_rate = udp_total / udp_seconds;
  state.counters["agent_MBps"] = agent_rate / 1e6;
  state.counters["udp_MBps"] = udp_rate / 1e6;
  state.counters["agent_to_udp_ratio"] = agent_rate / udp_rate;
  const double sent = static_cast<double>(state.iterations()) * kBatch * kBatches * kDatagram;
  state.counters["agent_lost"] = (sent - agent_total) / kDatagram;
  state.counters["udp_lost"] = (sent - udp_total) / kDatagram;
}
BENCHMARK(BM_SelectedPairThroughputAgainstUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
