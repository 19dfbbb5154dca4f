// Datagrams through relays on loopback: throughput and round-trip time of
// two agents connected only through our test relay (Google mode over TCP,
// after the lock) and only through coturn (RFC 5766 over UDP and TCP, on a
// channel), each against the direct pair of two agents measured in the same
// run. The counters give the rates and the relay-to-direct ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "support/coturn_server.h"
#include "support/ice_peer.h"
#include "support/testbed_relay.h"

namespace {

using testsupport::CoturnServer;
using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;
using testsupport::TestbedRelay;

const size_t kDatagram = 1200;
// coturn drops what it relays from UDP to a TCP client while more than
// 32 KiB wait in its write buffer to that client: a burst must stay below
// that (24 framed datagrams are 28.9 KiB), or the TCP row measures coturn's
// drops and the wait for datagrams that never come.
const unsigned kBatch = 24;
const unsigned kBatches = 100;
const unsigned kPingPongs = 200;

struct Relay {
  const char* host;
  unsigned port;
  const char* user_a;
  const char* user_b;
  const char* password;
  TarnRelayType type;
};

bool ready(IcePeer* peer) {
  return peer->wait_until([&] {
    return !peer->states.empty() && peer->states.back() == TARN_COMPONENT_STATE_READY;
  });
}

// Two agents, a controlling; with a relay they see only relayed candidates.
struct Pair {
  std::unique_ptr<IcePeer> a, b;

  bool connect(LoopThread* loop, TarnCompatibility compat, const Relay* relay) {
    IcePeerConfig config;
    config.compatibility = compat;
    a.reset(new IcePeer(loop, config));
    config.controlling = false;
    b.reset(new IcePeer(loop, config));
    if (relay != nullptr) {
      bool ok = true;
      loop->run([&] {
        ok = tarn_agent_set_relay_info(a->agent(), a->stream(), 1, relay->host, relay->port,
                                       relay->user_a, relay->password, relay->type) &&
             tarn_agent_set_relay_info(b->agent(), b->stream(), 1, relay->host, relay->port,
                                       relay->user_b, relay->password, relay->type);
      });
      if (!ok) return false;
    }
    if (!a->gather() || !b->gather()) return false;
    if (!a->wait_until([&] { return a->gathering_done; }) ||
        !b->wait_until([&] { return b->gathering_done; })) {
      return false;
    }
    if (compat == TARN_COMPATIBILITY_RFC5245) {
      a->take_credentials_of(b.get());
      b->take_credentials_of(a.get());
    }
    std::string text_a = relay != nullptr ? testsupport::relayed_candidates_text(a.get(), nullptr)
                                          : a->local_text(nullptr, 0);
    std::string text_b = relay != nullptr ? testsupport::relayed_candidates_text(b.get(), nullptr)
                                          : b->local_text(nullptr, 0);
    if (b->apply_remote_text(text_a, nullptr) <= 0 || a->apply_remote_text(text_b, nullptr) <= 0)
      return false;
    if (!ready(a.get()) || !ready(b.get())) return false;
    // Let a lock or channel binding settle before measuring.
    unsigned seed = 0;
    for (int i = 0; i < 20; i++) ping_pong(&seed);
    return true;
  }

  // One datagram a -> b and one back; false when one is lost.
  bool ping_pong(unsigned* seed) {
    for (auto direction : {std::make_pair(a.get(), b.get()), std::make_pair(b.get(), a.get())}) {
      IcePeer* to = direction.second;
      size_t before;
      {
        auto guard = to->lock();
        before = to->received.size();
      }
      direction.first->send(testsupport::datagram_payload(100, ++*seed));
      if (!to->wait_until([&] { return to->received.size() > before; },
                          std::chrono::seconds(2))) {
        return false;
      }
    }
    return true;
  }

  // Datagrams of the last throughput run that never arrived.
  size_t lost = 0;

  // Batches a -> b, each waited for (loopback may drop a burst); bytes/s.
  double throughput() {
    std::string data(kDatagram, 'x');
    {
      auto guard = b->lock();
      b->received.clear();
    }
    size_t arrived = 0;
    auto start = std::chrono::steady_clock::now();
    for (unsigned batch = 0; batch < kBatches; batch++) {
      a->loop()->run([&] {
        for (unsigned i = 0; i < kBatch; i++)
          tarn_agent_send(a->agent(), a->stream(), 1, data.size(), data.data());
      });
      b->wait_until([&] { return b->received.size() >= kBatch; }, std::chrono::milliseconds(200));
      auto guard = b->lock();
      arrived += b->received.size();
      b->received.clear();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    size_t sent = size_t{kBatches} * kBatch;
    lost = arrived < sent ? sent - arrived : 0;
    return static_cast<double>(arrived * kDatagram) / seconds;
  }

  // Mean round trip in microseconds, or -1 when a datagram was lost.
  double round_trip_us() {
    unsigned seed = 1000;
    auto start = std::chrono::steady_clock::now();
    for (unsigned i = 0; i < kPingPongs; i++)
      if (!ping_pong(&seed)) return -1;
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return seconds * 1e6 / kPingPongs;
  }
};

// Measures the relayed pair and the direct pair in turn, in every iteration.
void measure(benchmark::State& state, Pair* relayed, Pair* direct) {
  double relay_rate = 0, direct_rate = 0, relay_rtt = 0, direct_rtt = 0;
  size_t relay_lost = 0, direct_lost = 0;
  int rounds = 0;
  for (auto _ : state) {
    relay_rate += relayed->throughput();
    relay_lost += relayed->lost;
    direct_rate += direct->throughput();
    direct_lost += direct->lost;
    double r = relayed->round_trip_us(), d = direct->round_trip_us();
    if (r < 0 || d < 0) {
      state.SkipWithError("a ping-pong datagram was lost");
      return;
    }
    relay_rtt += r;
    direct_rtt += d;
    rounds++;
  }
  state.counters["relay_MBps"] = relay_rate / rounds / 1e6;
  state.counters["direct_MBps"] = direct_rate / rounds / 1e6;
  state.counters["relay_to_direct_rate"] = relay_rate / direct_rate;
  state.counters["relay_rtt_us"] = relay_rtt / rounds;
  state.counters["direct_rtt_us"] = direct_rtt / rounds;
  state.counters["relay_to_direct_rtt"] = relay_rtt / direct_rtt;
  state.counters["relay_lost"] = static_cast<double>(relay_lost);
  state.counters["direct_lost"] = static_cast<double>(direct_lost);
}

void BM_TestRelayGoogleTcpAgainstDirect(benchmark::State& state) {
  TestbedRelay server;
  if (!server.start({})) {
    state.SkipWithError("testbed-relay did not start");
    return;
  }
  LoopThread loop;
  Relay relay{"127.0.0.1", static_cast<unsigned>(server.port()), "bench-a", "bench-b", "secret",
              TARN_RELAY_TYPE_TURN_TCP};
  Pair relayed, direct;
  if (!relayed.connect(&loop, TARN_COMPATIBILITY_GOOGLE, &relay) ||
      !direct.connect(&loop, TARN_COMPATIBILITY_GOOGLE, nullptr)) {
    state.SkipWithError("agents did not connect");
    return;
  }
  measure(state, &relayed, &direct);
}
BENCHMARK(BM_TestRelayGoogleTcpAgainstDirect)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);

void BM_CoturnAgainstDirect(benchmark::State& state) {
  CoturnServer server;
  if (!server.started()) {
    state.SkipWithError("coturn did not start");
    return;
  }
  LoopThread loop;
  Relay relay{"127.0.0.1", server.port(), CoturnServer::kUser, CoturnServer::kUser,
              CoturnServer::kPassword, static_cast<TarnRelayType>(state.range(0))};
  Pair relayed, direct;
  if (!relayed.connect(&loop, TARN_COMPATIBILITY_RFC5245, &relay) ||
      !direct.connect(&loop, TARN_COMPATIBILITY_RFC5245, nullptr)) {
    state.SkipWithError("agents did not connect");
    return;
  }
  measure(state, &relayed, &direct);
}
BENCHMARK(BM_CoturnAgainstDirect)
    ->ArgName("tcp")
    ->Arg(TARN_RELAY_TYPE_TURN_UDP)
    ->Arg(TARN_RELAY_TYPE_TURN_TCP)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
