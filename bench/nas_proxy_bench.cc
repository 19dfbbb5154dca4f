// The local server's miss path against the simulated storage device on
// loopback, each figure beside curl fetching the same file straight from the
// device in the same run:
//  - curl through each forward's own route (plain, TLS): the ceiling of
//    ours;
//  - a 512 MiB file through the local server and the forward tunnel, whole
//    and streamed ("transport=stream"), and through the relay and the ICE
//    tunnel: throughput
//    as a ratio to the direct fetch (goal at least 0.7) and time to the
//    first byte, with the busiest peer process's share of a core (a peer
//    near 100 % is the limit, and the ratio says nothing of us), curl's
//    (on the TLS route it decrypts, so a curl near 100 % is that route's
//    ceiling) and this process's;
//  - this process's resident memory, sampled while a 1 GiB file streams to
//    curl --limit-rate 10M for kRssSeconds: it stays flat (the device is
//    held back, nothing piles up).
// Run: nas_proxy_bench [--rows=TEXT] [seconds of the memory run, default 15].
// --rows=TEXT measures only the rows whose name contains TEXT (e.g.
// --rows=ICE), beside the direct fetch, and skips the memory run: a row
// alone, for a profiler.
// The allocator keeps glibc's starting thresholds for the whole run: once
// a process freed a large block glibc raises them and keeps what it frees,
// which hid from this benchmark a path that hands its pages back to the
// kernel on every wake-up, as an application that has not yet freed such
// a block does.
#include <malloc.h>
#include <unistd.h>
#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "nas/client/StelvaneClient.h"
#include "core/comm/CommClient.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/LanDevice.h"
#include "core/config/test_devices.h"
#include "nas/localapi/Cache.h"
#include "nas_bench_support.h"
#include "process_cpu.h"
#include "nas/proxy/StelvaneProxy.h"
#include "core/runtime/GlobalEnv.h"
#include "support/homenet.h"
#include "support/nas_device.h"
#include "support/peer_process.h"
#include "core/tunnel/Tunnel.h"

namespace {

using nasbench::onLoop;
using nasbench::residentKiB;
using nasbench::RowFilter;
using testsupport::HomeNet;

using nasbench::kMiB;
using nasbench::writePatternFile;
constexpr const char* kSession = "SESSION-OWNER";

std::string scenario(const std::string& alias) {
  auto gw = [](int id, const std::string& version, const std::string& extra) {
    return "{\"gatewayClientId\": " + std::to_string(id) + ", \"status\": \"CONNECTED\", \"version\": \"" + version +
           "\", \"mac\": \"02:00:00:00:00:0" + std::to_string(id) + "\", " + extra + "}";
  };
  auto dev = [](int gateway) {
    return "{\"_gateway\": " + std::to_string(gateway) + ", \"lanDeviceId\": " + std::to_string(gateway * 10) +
           ", \"mac\": \"02:00:00:00:01:" + std::to_string(gateway * 10) + "\", \"deviceDesc\": {\"classDevice\": \"nas\"}}";
  };
  // Gateway 4 (encrypted datagrams) is reached by ICE only: neither its
  // forward nor the relay reaches it.
  return "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [\"" + std::string(kSession) +
         "\"]},\n\"relay\": {\"host\": \"" + alias +
         "\", \"port1443\": 1443, \"answerPort\": \"port1443\", \"idleTimeoutMs\": 60000},\n"
         "\"ice\": {\"turnUsername\": \"turnuser\", \"turnPassword\": \"turnpass\"}, \"stun\": {}, \"turn\": {},\n"
         "\"gateways\": [" +
         gw(1, "2.9", "\"_forward\": \"public\"") + "," + gw(2, "2.9", "\"_forward\": \"none\"") + "," +
         gw(3, "3.5", "\"_forward\": \"public\"") + "," +
         gw(4, "3.5", "\"_forward\": \"refused\", \"_relay\": false, \"_ice\": {}") + "],\n\"devices\": [" + dev(1) +
         "," + dev(2) + "," + dev(3) + "," + dev(4) + "]}";
}

struct Transfer {
  bool ok = false;
  double firstByte = 0;  // seconds
  double total = 0;
  double bytesPerSecond = 0;
  double peerShare = 0;  // the busiest peer process's share of a core
  std::string peer;      // its program
  double ownShare = 0;   // this process's
  double curlShare = 0;  // the client's (curl), which decrypts on the TLS route
};

Transfer curlFetch(const std::string& url, const std::string& cookie = "") {
  Transfer t;
  const benchsupport::BusiestPeer peer;
  const double ownBefore = benchsupport::ownCpuSeconds();
  const double curlBefore = benchsupport::waitedChildrenCpuSeconds();
  const std::string command = "curl -s -k -o /dev/null -w '%{http_code} %{time_starttransfer} %{time_total} %{speed_download}' " +
                              (cookie.empty() ? std::string() : "-H 'Cookie: " + cookie + "' ") + "'" + url + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return t;
  int code = 0;
  t.ok = std::fscanf(pipe, "%d %lf %lf %lf", &code, &t.firstByte, &t.total, &t.bytesPerSecond) == 4 &&
         (code == 200 || code == 206);
  pclose(pipe);
  t.peerShare = peer.share(&t.peer);
  if (t.total > 0) {
    t.ownShare = (benchsupport::ownCpuSeconds() - ownBefore) / t.total;
    t.curlShare = (benchsupport::waitedChildrenCpuSeconds() - curlBefore) / t.total;
  }
  return t;
}

void report(const char* name, const Transfer& t, const Transfer& direct) {
  std::printf(
      "%-34s %s %8.1f MiB/s  ratio %.2f  first byte %.2f ms (direct %.2f ms)  busiest peer %3.0f%% (%s)  curl %3.0f%%  ours %3.0f%%\n",
      name, t.ok ? "ok  " : "FAIL", t.bytesPerSecond / kMiB,
      direct.bytesPerSecond > 0 ? t.bytesPerSecond / direct.bytesPerSecond : 0.0, t.firstByte * 1000,
      direct.firstByte * 1000, t.peerShare * 100, t.peer.c_str(), t.curlShare * 100, t.ownShare * 100);
}

}  // namespace

int main(int argc, char** argv) {
  // glibc's defaults, fixed: setting them stops their growth.
  mallopt(M_MMAP_THRESHOLD, 128 * 1024);
  mallopt(M_TRIM_THRESHOLD, 128 * 1024);
  RowFilter rows;
  int rssSeconds = 15;
  for (int i = 1; i < argc; ++i) {
    if (!rows.take(argv[i])) rssSeconds = std::atoi(argv[i]);
  }
  createCoreRuntime();
  testdevices::registerAll();

  HomeNet net;
  if (!net.startWithText(scenario(HomeNet::uniqueLoopbackHost()))) {
    std::fprintf(stderr, "home network did not start\n%s\n", net.output().c_str());
    return 1;
  }
  auto config = std::make_shared<ConfigurationImpl>(net.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
  auto client = std::make_shared<CommClient>(config);
  config->load(kSession, "nas");
  for (int i = 0; i < 3000; ++i) {
    auto a = client->getTunnel(1), b = client->getTunnel(2);
    auto c = client->getTunnel(3), d = client->getTunnel(4);
    if (a && b && c && d && a->name() == "TunnelViaForward" && b->name() == "TunnelViaRelay" &&
        c->name() == "TunnelViaForward" && d->name() == "TunnelViaICE") {
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  testsupport::TempDir scratch;
  auto cache = StelvaneClient::createCache(scratch.path(), scratch.path() + "/cache.db");

  std::vector<std::shared_ptr<StelvaneProxy>> proxies;
  for (uint32_t id : {10u, 20u, 30u, 40u}) {
    std::shared_ptr<LanDevice> device = config->getLanDevices()[id];
    proxies.push_back(onLoop([&] { return std::make_shared<StelvaneProxy>(client, cache, device, 0); }));
    proxies.back()->setReady(true);
    testsupport::NasDevice nas(net, id);
    // The 1 GiB file serves the memory run only, which a filtered run skips.
    if (!writePatternFile(nas.pathOf("/Disk1/big.bin"), 512 * kMiB) ||
        (rows.text.empty() && !writePatternFile(nas.pathOf("/Disk1/huge.bin"), 1024 * kMiB))) {
      std::fprintf(stderr, "cannot write the device's files\n");
      return 1;
    }
  }
  auto local = [&](size_t i, const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(proxies[i]->port()) + target;
  };

  std::printf("512 MiB miss through the local server, beside curl straight to the device\n");
  const Transfer direct = curlFetch(testsupport::NasDevice(net, 10).url("/Disk1/big.bin"));
  report("curl -> device (peer)", direct, direct);
  // Each row fetches only when the filter wants it.
  auto row = [&](const char* name, const std::string& url, const std::string& cookie = "") {
    if (rows.wants(name)) report(name, curlFetch(url, cookie), direct);
  };
  // The tunnels' own routes taken by curl: what the gateway's hop costs,
  // the ceiling of ours beside it.
  row("curl -> forward -> device",
      "http://127.0.0.1:" + std::to_string(net.gateway(1).publicPort) + "/Disk1/big.bin",
      "GC_ID=1, LD_ID=10, SERVICE=STEL");
  row("forward, whole", local(0, "/Disk1/big.bin"));
  row("forward, streamed", local(0, "/Disk1/big.bin?transport=stream"));
  row("curl -> forward over TLS -> device",
      "https://127.0.0.1:" + std::to_string(net.gateway(3).publicPort) + "/Disk1/big.bin",
      "GC_ID=3, LD_ID=30, SERVICE=STEL");
  row("forward over TLS, whole", local(2, "/Disk1/big.bin"));
  row("forward over TLS, streamed", local(2, "/Disk1/big.bin?transport=stream"));
  row("relay, whole", local(1, "/Disk1/big.bin"));
  row("relay, streamed", local(1, "/Disk1/big.bin?transport=stream"));
  row("ICE, whole", local(3, "/Disk1/big.bin"));
  row("ICE, streamed", local(3, "/Disk1/big.bin?transport=stream"));

  for (size_t which : {size_t{0}, size_t{2}}) {
    if (!rows.text.empty()) break;  // a filtered run measures its rows only
    std::printf("\nresident memory while 1 GiB streams to curl --limit-rate 10M (%d s, forward %s)\n", rssSeconds,
                which == 0 ? "HTTP" : "HTTPS");
    const long before = residentKiB();
    const std::string target = local(which, "/Disk1/huge.bin?transport=stream");
    pid_t slow = fork();
    if (slow == 0) {
      execlp("curl", "curl", "-s", "--limit-rate", "10M", "-o", "/dev/null", target.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    long low = -1, high = -1;
    for (int s = 0; s < rssSeconds; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long now = residentKiB();
      if (s >= 2) {  // past the start, buffers have their size
        low = low < 0 ? now : std::min(low, now);
        high = std::max(high, now);
      }
    }
    kill(slow, SIGTERM);
    waitpid(slow, nullptr, 0);
    std::printf("VmRSS before %ld KiB, from 2 s on: %ld..%ld KiB (growth %ld KiB over %d s at 10 MiB/s)\n", before,
                low, high, high - low, rssSeconds - 2);
  }

  proxies.clear();
  onLoop([] { return 0; });
  client->stop();
  GlobalEnv::destroy();
  return 0;
}
