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

#include "mainloop/gsource.h"
#include "support/ice_peer.h"

namespace {

using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;

const size_t kDatagram = 1200;
const unsigned kBatch = 32;
const unsigned kBatches = 200;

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

// Counts the datagrams that reach an agent. The waiter is woken when its
// target is reached, not by every datagram as the test peer's record does:
// that hand-off per datagram would be measured against a UDP peer that has
// none.
struct Arrivals {
  std::mutex mutex;
  std::condition_variable complete;
  size_t count = 0;   // under mutex
  size_t target = 0;  // under mutex
};

void count_arrival(TarnAgent*, unsigned int, unsigned int, unsigned int, char*, void* data) {
  Arrivals* arrivals = static_cast<Arrivals*>(data);
  std::lock_guard<std::mutex> lock(arrivals->mutex);
  if (++arrivals->count >= arrivals->target) arrivals->complete.notify_one();
}

// A batch sent on the loop thread, where the tunnel's sends come from.
struct BatchSend {
  IcePeer* from;
  const std::string* data;
};

bool send_batch(void* argument) {
  BatchSend* batch = static_cast<BatchSend*>(argument);
  for (unsigned i = 0; i < kBatch; i++) {
    tarn_agent_send(batch->from->agent(), batch->from->stream(), 1, batch->data->size(),
                    batch->data->data());
  }
  return false;
}

// Posts a batch to the sender's loop without waiting for it.
void post_batch(BatchSend* batch) {
  GSource* source = g_timeout_source_new(0);
  g_source_set_callback(source, send_batch, batch, nullptr);
  g_source_attach(source, batch->from->loop()->context());
  g_source_unref(source);
}

// Sends batches, one in flight while the one before it is awaited, the way
// a stream keeps going (two batches stay well within the receiving socket's
// buffer, so loopback drops none); returns the bytes that arrived.
double agent_bytes(ConnectedPair* pair) {
  Arrivals arrivals;
  IcePeer* b = pair->b.get();
  b->loop()->run([&] {
    tarn_agent_attach_recv(b->agent(), b->stream(), 1, b->loop()->context(), count_arrival,
                           &arrivals);
  });
  const std::string data(kDatagram, 'x');
  BatchSend batch{pair->a.get(), &data};
  auto await_target = [&] {
    std::unique_lock<std::mutex> lock(arrivals.mutex);
    arrivals.complete.wait_for(lock, std::chrono::milliseconds(200),
                               [&] { return arrivals.count >= arrivals.target; });
    // A datagram lost for good is not waited for again.
    arrivals.target = std::min(arrivals.target, arrivals.count) + kBatch;
  };
  {
    std::lock_guard<std::mutex> lock(arrivals.mutex);
    arrivals.target = 0;
  }
  for (unsigned i = 0; i < kBatches; i++) {
    post_batch(&batch);
    await_target();  // every batch before this one
  }
  await_target();  // the last one
  // Two loop passes later every posted batch has run; detached before
  // arrivals goes out of scope.
  b->loop()->run([] {});
  b->loop()->run([&] { tarn_agent_attach_recv(b->agent(), b->stream(), 1, nullptr, nullptr, nullptr); });
  std::lock_guard<std::mutex> lock(arrivals.mutex);
  return static_cast<double>(arrivals.count * kDatagram);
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
}
BENCHMARK(BM_SelectedPairThroughputAgainstUdp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
