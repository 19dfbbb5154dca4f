// The ICE tunnel on the simulated home network (ice_gateway.h), at the
// production intervals: its set-up time by phase (gathering done, search
// answered, component ready, verified on the gateway), and download
// throughput of 32 MiB from the device through the ICE tunnel (sealed for a
// 3.5 gateway with a key, plain for a 3.2 gateway without one) beside the
// forward tunnel of a third gateway and curl fetching straight from the
// device program, all in the same run. The client gathers on 127.0.0.1.
// Needs root (the gateways' namespaces).
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include "core/CoreRegistration.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/test_devices.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/runtime/GlobalEnv.h"
#include "support/homenet.h"
#include "support/ice_gateway.h"
#include "core/tunnel/TunnelEventHandler.h"
#include "core/tunnel/TunnelRegistry.h"
#include "core/tunnel/TunnelViaICE.h"

namespace {

// Gateway ids also fix the device ids: the device behind a gateway is the id times 10, so
// kSealed's is 10 and kForward's is 30.
constexpr uint32_t kSealed = 1;   // 3.5 with a key
constexpr uint32_t kPlain = 2;    // 3.2 without a key
constexpr uint32_t kForward = 3;  // its forward serves
constexpr size_t kDownload = 32u << 20;

// State all benchmarks share, filled once by startNet(). An empty error means the network runs and
// config is loaded; each benchmark checks it first, because config stays null when the network did
// not start.
struct Net {
  testsupport::IceHomeNet net;
  std::shared_ptr<ConfigurationImpl> config;
  std::string error;
};
// A pointer, so that main() can destroy it before the runtime goes down instead of leaving it to
// static destruction.
Net* net = nullptr;

// Waits for the first event of one tunnel.
class Outcome : public TunnelEventHandler {
 public:
  void onTunnelFailed(std::shared_ptr<Tunnel>, int reason) override { set("failed " + std::to_string(reason)); }
  void onTunnelEstablished(std::shared_ptr<Tunnel>) override { set("established"); }
  // Returns "established", "failed <reason>", or an empty string when the bound passes without an
  // event. The predicate also catches an event that came before the wait began.
  std::string wait(std::chrono::seconds bound) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, bound, [&] { return !event_.empty(); });
    return event_;
  }
  // Takes no lock: read it only after wait() has returned an event. From then on at_ no longer
  // changes, since set() ignores later events.
  std::chrono::steady_clock::time_point at() const { return at_; }

 private:
  void set(const std::string& e) {
    std::lock_guard<std::mutex> lock(mutex_);
    // The first event wins, so a failure reported after establishment changes neither the result
    // nor its time.
    if (!event_.empty()) return;
    event_ = e;
    at_ = std::chrono::steady_clock::now();
    cv_.notify_all();
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string event_;
  std::chrono::steady_clock::time_point at_;
};

struct Opened {
  std::shared_ptr<Tunnel> tunnel;
  std::shared_ptr<Outcome> outcome;
};

// Creates a tunnel of the given kind and blocks until its first event. A null tunnel in the result
// stands for failure and timeout alike. The outcome goes in at creation, before connect(), so that
// no event is missed.
Opened open(const std::string& kind, uint32_t gateway) {
  Opened o;
  o.outcome = std::make_shared<Outcome>();
  o.tunnel = TunnelRegistry::instance().Create(kind, net->config, net->config->getGatewayClient(gateway), o.outcome);
  o.tunnel->connect();
  if (o.outcome->wait(std::chrono::seconds(90)) != "established") o.tunnel.reset();
  return o;
}

// Nanoseconds to milliseconds: 2,500,000 ns apart gives 2.5.
double msBetween(std::int64_t from, std::int64_t to) { return static_cast<double>(to - from) / 1e6; }

// Opens a new tunnel per iteration. Each phase is counted from connect, so the four figures are
// cumulative and not the lengths of single phases.
void BM_IceSetUpByPhase(benchmark::State& state) {
  if (!net->error.empty()) {
    state.SkipWithError(net->error.c_str());
    return;
  }
  double gathered = 0, answered = 0, ready = 0, verified = 0;
  for (auto _ : state) {
    Opened o = open("TunnelViaICE", kSealed);
    // The cast of a null tunnel is null too, so one check covers a failed set-up.
    auto ice = std::dynamic_pointer_cast<TunnelViaICE>(o.tunnel);
    if (!ice) {
      state.SkipWithError("the ICE tunnel was not established");
      return;
    }
    TunnelViaICE::Phases p = ice->phases();
    const std::int64_t done =
        std::chrono::duration_cast<std::chrono::nanoseconds>(o.outcome->at().time_since_epoch()).count();
    gathered += msBetween(p.connectNs, p.gatheredNs);
    answered += msBetween(p.connectNs, p.answeredNs);
    ready += msBetween(p.connectNs, p.readyNs);
    verified += msBetween(p.connectNs, done);
    // Manual time is in seconds: 250 ms is passed as 0.25.
    state.SetIterationTime(msBetween(p.connectNs, done) / 1e3);
    ice->close();
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["gathered_ms"] = gathered / n;
  state.counters["answered_ms"] = answered / n;
  state.counters["ready_ms"] = ready / n;
  state.counters["verified_ms"] = verified / n;
}

// The device's own loopback port, used both as the request's URL through a tunnel and by curl
// directly.
std::string deviceUrl(uint32_t gateway, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(net->net.homeNet().device(gateway * 10).port) + path;
}

// Downloads through a tunnel of kind to the gateway's device.
void downloadThrough(benchmark::State& state, const std::string& kind, uint32_t gateway) {
  if (!net->error.empty()) {
    state.SkipWithError(net->error.c_str());
    return;
  }
  // One tunnel serves all iterations and is opened before the loop, so its set-up stays out of the
  // download times.
  Opened o = open(kind, gateway);
  if (!o.tunnel) {
    state.SkipWithError("the tunnel was not established");
    return;
  }
  for (auto _ : state) {
    // Shared with the callback, which may still be inside set_value() when the waiting thread
    // moves on. A promise takes one value, so this relies on one callback per request.
    auto done = std::make_shared<std::promise<void>>();
    auto client = std::make_shared<HTTPClient>([done](std::shared_ptr<HTTPClient>) { done->set_value(); }, false);
    const auto start = std::chrono::steady_clock::now();
    client->sendViaTunnel(
        std::make_shared<HTTPRequest>(deviceUrl(gateway, "/stream/" + std::to_string(kDownload)), gateway * 10),
        o.tunnel);
    done->get_future().wait();
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    // Without the size check a truncated answer would count as a fast download.
    if (client->hasError() || client->getBody().size() != kDownload) {
      state.SkipWithError("the download broke off");
      // Leaves the loop instead of returning, so that the tunnel is still closed below.
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
  o.tunnel->close();
}

void BM_DownloadIceSealed(benchmark::State& state) { downloadThrough(state, "TunnelViaICE", kSealed); }
void BM_DownloadIcePlain(benchmark::State& state) { downloadThrough(state, "TunnelViaICE", kPlain); }
void BM_DownloadForward(benchmark::State& state) { downloadThrough(state, "TunnelViaForward", kForward); }

// The named peer: curl straight to the device program.
void BM_DownloadCurlToDevice(benchmark::State& state) {
  if (!net->error.empty()) {
    state.SkipWithError(net->error.c_str());
    return;
  }
  // The body is discarded and -w prints the byte count, so the pipe carries just that number.
  const std::string command =
      "curl -s -o /dev/null -w '%{size_download}' '" + deviceUrl(kSealed, "/stream/" + std::to_string(kDownload)) + "'";
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    FILE* pipe = popen(command.c_str(), "r");
    char out[64] = {0};
    const bool read = pipe != nullptr && fgets(out, sizeof(out), pipe) != nullptr;
    // pclose() waits for curl to exit, so the measured time covers the start and end of the
    // process as well as the transfer.
    if (pipe != nullptr) pclose(pipe);
    state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    if (!read || std::stoull(out) != kDownload) {
      state.SkipWithError("curl did not fetch it all");
      break;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kDownload));
}

void startNet() {
  testsupport::IceHomeNetOptions options;
  testsupport::IceGatewaySpec sealed, plain, forward;
  sealed.id = kSealed;
  plain.id = kPlain;
  plain.version = "3.2";
  plain.keyPresent = false;
  forward.id = kForward;
  forward.forward = "works";
  options.gateways = {sealed, plain, forward};
  options.turn = false;  // host candidates: the direct path whatever the load
  if (!net->net.start(options)) {
    net->error = "the home network did not start (root needed): " + net->net.output();
    return;
  }
  net->config = std::make_shared<ConfigurationImpl>(net->net.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
  auto ready = std::make_shared<std::promise<bool>>();
  // A promise throws when set twice; the flag lets repeated ready signals pass. Both are shared
  // because the slot can outlive this function after a timeout.
  auto once = std::make_shared<std::once_flag>();
  // Connected before load(), so that a quick answer is not missed.
  net->config->getConfigurationReadySignal().connect(
      [ready, once](bool ok) { std::call_once(*once, [&] { ready->set_value(ok); }); });
  net->config->load(testsupport::IceHomeNet::kSessionId, "nas");
  auto loaded = ready->get_future();
  // get() runs only once the future is ready, so a timeout ends here without blocking further.
  if (loaded.wait_for(std::chrono::seconds(30)) != std::future_status::ready || !loaded.get()) {
    net->error = "the configuration did not load";
  }
}

}  // namespace

BENCHMARK(BM_IceSetUpByPhase)->UseManualTime()->Iterations(10)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadIceSealed)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadIcePlain)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadForward)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadCurlToDevice)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  testdevices::registerAll();  // the configuration keeps devices of registered classes
  createCoreRuntime();
  TunnelViaICE::setGatherAddressesForTesting({"127.0.0.1"});
  net = new Net;
  // A failed start does not end the program: the benchmarks still run and each reports the stored
  // error as skipped.
  startNet();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Teardown runs in reverse: the configuration goes before the network that serves it, and the
  // runtime goes last.
  net->config.reset();
  net->net.stop();
  delete net;
  GlobalEnv::destroy();
  return 0;
}
