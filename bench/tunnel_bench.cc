// Tunnels against the simulated home network on loopback, each beside curl
// in the same run:
//  - set-up per kind (forward over HTTP to a LAN forward, forward over
//    HTTPS to a public one, relay over HTTPS, relay over plain HTTP on port
//    1443): from connect to the first device answer through the new tunnel,
//    verification included where the gateway has one; curl's peers fetch
//    the same answer on a fresh connection straight from the device, and
//    by the tunnel's own route (its address, scheme and cookies);
//  - fall-back from a refused forward: the communication client started
//    until the relay serves, against a client whose gateway starts at the
//    relay (each client's configuration holds its one gateway);
//  - download throughput of 256 MiB through a forward (HTTPS, and HTTP) and
//    the relay (HTTPS), streaming, against curl fetching the same bytes
//    straight from the device simulator into /dev/null.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "core/comm/CommClient.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/test_devices.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/runtime/GlobalEnv.h"
#include "support/http_probe.h"
#include "support/homenet.h"
#include "support/peer_process.h"
#include "support/test_configuration.h"
#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelEventHandler.h"
#include "core/tunnel/TunnelRegistry.h"
#include "core/tunnel/TunnelViaHTTP.h"

namespace {

using testsupport::curlSeconds;

using Clock = std::chrono::steady_clock;
using testsupport::HomeNet;

constexpr uint64_t kBig = 256ull * 1024 * 1024;
constexpr const char* kSession = "SESSION-OWNER";

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Gateways: 1 LAN forward (3.4), 2 public HTTPS forward (3.5), 4 relay only
// over port 1443 (2.9), 5 relay only (3.5), 6 public forward refused (3.5).
std::string scenario(const std::string& alias) {
  auto gw = [](int id, const std::string& version, const std::string& extra) {
    return "{\"gatewayClientId\": " + std::to_string(id) + ", \"status\": \"CONNECTED\", \"version\": \"" + version +
           "\", \"mac\": \"02:00:00:00:00:0" + std::to_string(id) + "\", " + extra + "}";
  };
  std::string devices;
  for (int id : {1, 2, 4, 5, 6}) {
    devices += std::string(devices.empty() ? "" : ",") + "{\"_gateway\": " + std::to_string(id) +
               ", \"lanDeviceId\": " + std::to_string(id * 10) + ", \"mac\": \"02:00:00:00:01:" +
               std::to_string(id * 10) + "\", \"deviceDesc\": {\"classDevice\": \"nas\"}}";
  }
  return "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [\"" + std::string(kSession) +
         "\"]},\n\"relay\": {\"host\": \"" + alias +
         "\", \"port1443\": 1443, \"answerPort\": \"port1443\", \"idleTimeoutMs\": 600000},\n\"gateways\": [" +
         gw(1, "3.4", "\"_forward\": \"lan\", \"_lanHost\": \"" + alias + "\", \"_lanPort\": 15700") + "," +
         gw(2, "3.5", "\"_forward\": \"public\"") + "," + gw(4, "2.9", "\"_forward\": \"none\"") + "," +
         gw(5, "3.5", "\"_forward\": \"none\"") + "," + gw(6, "3.5", "\"_forward\": \"public\"") +
         "],\n\"devices\": [" + devices + "]}";
}

struct Peer {
  Peer() {
    createCoreRuntime();
    testdevices::registerAll();
    if (!net.startWithText(scenario(HomeNet::uniqueLoopbackHost())) ||
        !net.setGatewayFault(6, "public", testsupport::ListenerFault::kRefused)) {
      return;
    }
    config = std::make_shared<ConfigurationImpl>(net.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    std::mutex m;
    std::condition_variable cv;
    int ready = -1;
    auto connection = config->getConfigurationReadySignal().connect([&](bool good) {
      std::lock_guard<std::mutex> lock(m);
      ready = good;
      cv.notify_all();
    });
    config->load(kSession, "nas");
    std::unique_lock<std::mutex> lock(m);
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return ready >= 0; });
    connection.disconnect();
    ok = ready == 1;
  }
  HomeNet net;
  std::shared_ptr<ConfigurationImpl> config;
  testsupport::TempDir scratch;
  bool ok = false;
};

Peer& peer() {
  static Peer p;
  return p;
}

// The peer, or nothing (the benchmark skipped) when it could not start.
Peer* startedPeer(benchmark::State& state) {
  Peer& p = peer();
  if (p.ok) return &p;
  state.SkipWithError("home network did not start");
  return nullptr;
}

// Waits for a tunnel's first outcome.
class Outcome : public TunnelEventHandler {
 public:
  void onTunnelFailed(std::shared_ptr<Tunnel>, int) override { set(0); }
  void onTunnelEstablished(std::shared_ptr<Tunnel>) override { set(1); }
  bool wait() {
    std::unique_lock<std::mutex> lock(m_);
    cv_.wait_for(lock, std::chrono::seconds(60), [this] { return result_ >= 0; });
    return result_ == 1;
  }

 private:
  void set(int r) {
    std::lock_guard<std::mutex> lock(m_);
    if (result_ < 0) result_ = r;
    cv_.notify_all();
  }
  std::mutex m_;
  std::condition_variable cv_;
  int result_ = -1;
};

std::string deviceUrl(const Peer& p, uint32_t device, const std::string& path) {
  return "http://127.0.0.1:" + std::to_string(p.net.device(device).port) + path;
}

// One device request through tunnel, streaming; the bytes that arrived, or
// -1 on failure.
int64_t fetch(const std::string& url, uint32_t device, const std::shared_ptr<Tunnel>& tunnel) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false, good = false;
  uint64_t received = 0;
  auto client = std::make_shared<HTTPClient>(
      [&](std::shared_ptr<HTTPClient> c) {
        std::lock_guard<std::mutex> lock(m);
        received += c->getBody().size();
        if (!c->isFinished() && !c->hasError()) return;
        good = !c->hasError();
        done = true;
        cv.notify_one();
      },
      true);
  client->sendViaTunnel(std::make_shared<HTTPRequest>(url, device), tunnel);
  std::unique_lock<std::mutex> lock(m);
  cv.wait(lock, [&] { return done; });
  return good ? static_cast<int64_t>(received) : -1;
}

// Opens a tunnel of kind to gateway; empty when it did not establish.
std::shared_ptr<Tunnel> openTunnel(Peer& p, const std::string& kind, uint32_t gateway,
                                   const std::shared_ptr<Outcome>& outcome) {
  auto tunnel = TunnelRegistry::instance().Create(kind, p.config, p.config->getGatewayClient(gateway), outcome);
  GlobalEnv::getInstance()->execute([tunnel] { tunnel->connect(); });
  return outcome->wait() ? tunnel : nullptr;
}

struct Kind {
  const char* label;
  const char* registryName;
  uint32_t gateway;
};
const Kind kKinds[] = {
    {"forward http (LAN)", "TunnelViaForward", 1},
    {"forward https (public)", "TunnelViaForward", 2},
    {"relay https", "TunnelViaRelay", 5},
    {"relay http (1443)", "TunnelViaRelay", 4},
};

// The peer and the kind a benchmark's argument names, its label set; the
// peer is null when it did not start (the benchmark then has its error).
struct KindRun {
  Peer* peer;
  const Kind& kind;
  uint32_t device;  // the device behind the kind's gateway
};

KindRun kindRun(benchmark::State& state) {
  const Kind& kind = kKinds[state.range(0)];
  state.SetLabel(kind.label);
  return {startedPeer(state), kind, kind.gateway * 10};
}

void BM_TunnelSetUp(benchmark::State& state) {
  const KindRun run = kindRun(state);
  if (!run.peer) return;
  Peer& p = *run.peer;
  const std::string url = deviceUrl(p, run.device, "/bytes/64");
  double ours = 0, curl = 0, curlRoute = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    auto tunnel = openTunnel(p, run.kind.registryName, run.kind.gateway, std::make_shared<Outcome>());
    if (!tunnel || fetch(url, run.device, tunnel) != 64) {
      state.SkipWithError("tunnel did not serve");
      return;
    }
    double took = seconds(Clock::now() - start);
    // The same request as the tunnel sends it: address, scheme and cookies.
    auto routed = std::dynamic_pointer_cast<TunnelViaHTTP>(tunnel)->readdress(HTTPRequest(url, run.device));
    tunnel->close();
    state.SetIterationTime(took);
    ours += took;
    double c = curlSeconds({"-o", "/dev/null", url});
    double r = routed ? curlSeconds({"-k", "-o", "/dev/null", "-H", "Cookie: " + routed->getHeader("Cookie"),
                                     routed->getScheme() + "://" + routed->getHost() + ":" + routed->getPort() +
                                         routed->getPath()})
                      : -1.0;
    if (c < 0 || r < 0) {
      state.SkipWithError("curl failed");
      return;
    }
    curl += c;
    curlRoute += r;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n * 1000;
  state.counters["curl_ms"] = curl / n * 1000;
  state.counters["ratio_vs_curl"] = ours / curl;
  // curl's one request by the tunnel's route; ours is the verification and
  // the request, each on a connection of its own.
  state.counters["curl_route_ms"] = curlRoute / n * 1000;
  state.counters["ratio_vs_curl_route"] = ours / curlRoute;
}
BENCHMARK(BM_TunnelSetUp)->DenseRange(0, 3)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

// Seconds from start until gateway is served by the relay; < 0 on failure.
// The client's configuration holds that gateway alone, so no other
// gateway's attempts share the measurement.
double untilRelayServes(Peer& p, uint32_t gateway) {
  auto only = std::make_shared<testsupport::TestConfiguration>(kSession);
  only->setGatewayClient(std::make_shared<GatewayClient>(*p.config->getGatewayClient(gateway)));
  auto client = std::make_shared<CommClient>(only);
  Clock::time_point start = Clock::now();
  client->start();
  Clock::time_point deadline = start + std::chrono::seconds(60);
  std::shared_ptr<Tunnel> tunnel;
  while (!(tunnel = client->getTunnel(gateway)) && Clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  double took = seconds(Clock::now() - start);
  bool good = tunnel && tunnel->name() == CommClient::kRelay;
  client->stop();
  return good ? took : -1.0;
}

void BM_FallBackFromRefusedForward(benchmark::State& state) {
  Peer* started = startedPeer(state);
  if (!started) return;
  Peer& p = *started;
  double ours = 0, direct = 0;
  for (auto _ : state) {
    double took = untilRelayServes(p, 6);
    double d = untilRelayServes(p, 5);
    if (took < 0 || d < 0) {
      state.SkipWithError("the relay did not serve");
      return;
    }
    state.SetIterationTime(took);
    ours += took;
    direct += d;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["ms"] = ours / n * 1000;
  state.counters["relay_first_ms"] = direct / n * 1000;
  state.counters["ratio_vs_relay_first"] = ours / direct;
}
BENCHMARK(BM_FallBackFromRefusedForward)->Iterations(20)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_Download256MiB(benchmark::State& state) {
  const KindRun run = kindRun(state);
  if (!run.peer) return;
  Peer& p = *run.peer;
  const std::string url = deviceUrl(p, run.device, "/bytes/" + std::to_string(kBig));
  auto tunnel = openTunnel(p, run.kind.registryName, run.kind.gateway, std::make_shared<Outcome>());
  if (!tunnel) {
    state.SkipWithError("tunnel did not serve");
    return;
  }
  double ours = 0, curl = 0;
  for (auto _ : state) {
    Clock::time_point start = Clock::now();
    if (fetch(url, run.device, tunnel) != static_cast<int64_t>(kBig)) {
      state.SkipWithError("download failed");
      break;
    }
    double took = seconds(Clock::now() - start);
    state.SetIterationTime(took);
    ours += took;
    double c = curlSeconds({"-o", "/dev/null", url});
    if (c < 0) {
      state.SkipWithError("curl failed");
      break;
    }
    curl += c;
  }
  tunnel->close();
  const double mib = static_cast<double>(kBig) / (1024 * 1024) * static_cast<double>(state.iterations());
  state.counters["MiB/s"] = mib / ours;
  state.counters["curl_MiB/s"] = mib / curl;
  state.counters["ratio_vs_curl"] = curl / ours;
}
BENCHMARK(BM_Download256MiB)->Arg(1)->Arg(0)->Arg(2)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
