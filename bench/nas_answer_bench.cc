// Answers from the cache against nginx serving the same files from the same
// disk, in the same run:
//  - a cached 100 MiB file to curl -o /dev/null, held in a few large pieces
//    and in 64 KiB pieces, beside nginx with sendfile off and on (goal: at
//    least 0.8 of nginx);
//  - wrk with 1 and 8 connections cycling 64000-byte ranges over a cached
//    20 MiB file (requests/s, p50, p99, each server's CPU per request), and a
//    cached 50 KB listing;
//  - the device requests a second read within 60 s costs (0) and the time
//    one "props" check adds to a read;
//  - the cached listing's p99 while the writer stores a 200 MiB miss;
//  - this process's resident memory while a cached file goes to curl
//    --limit-rate 10M (flat).
// Run: nas_answer_bench [--rows=TEXT] [MiB of the memory run's file, default
// 1024]. --rows=TEXT measures only the sections whose title contains TEXT
// (e.g. --rows=ranges) and skips the set-up only the others need.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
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
#include "support/nginx_server.h"
#include "support/peer_process.h"
#include "core/tunnel/Tunnel.h"

namespace {

using nasbench::onLoop;
using nasbench::residentKiB;
using nasbench::RowFilter;
using testsupport::HomeNet;
using testsupport::NginxOptions;
using testsupport::NginxServer;

using nasbench::kMiB;
using nasbench::writePatternFile;

std::string scenario() {
  return "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [\"SESSION-OWNER\"]},\n"
         "\"gateways\": [{\"gatewayClientId\": 1, \"status\": \"CONNECTED\", \"version\": \"2.9\", "
         "\"mac\": \"02:00:00:00:00:01\", \"_forward\": \"public\"}],\n"
         "\"devices\": [{\"_gateway\": 1, \"lanDeviceId\": 10, \"mac\": \"02:00:00:00:01:10\", "
         "\"deviceDesc\": {\"classDevice\": \"nas\"}}]}";
}

// curl's download speed in bytes/s; the best of three runs (0 on failure).
double curlSpeed(const std::string& url) {
  double best = 0;
  for (int i = 0; i < 3; ++i) {
    FILE* pipe = popen(("curl -s -o /dev/null -w '%{http_code} %{speed_download}' '" + url + "'").c_str(), "r");
    int code = 0;
    double speed = 0;
    if (pipe != nullptr && std::fscanf(pipe, "%d %lf", &code, &speed) == 2 && code == 200) best = std::max(best, speed);
    if (pipe != nullptr) pclose(pipe);
  }
  return best;
}

// curl's total time in seconds.
double curlSeconds(const std::string& url) {
  FILE* pipe = popen(("curl -s -o /dev/null -w '%{time_total}' '" + url + "'").c_str(), "r");
  double seconds = -1;
  if (pipe != nullptr && std::fscanf(pipe, "%lf", &seconds) != 1) seconds = -1;
  if (pipe != nullptr) pclose(pipe);
  return seconds;
}

struct WrkFigures {
  double requestsPerSecond = 0;
  std::string p50, p99;
  double serverShare = 0;  // the server's CPU over the run, in cores
  // CPU seconds per request: this process's (all threads) or nginx's (master and workers).
  double cpuPerRequest() const { return requestsPerSecond > 0 ? serverShare / requestsPerSecond : 0; }
};

// wrk for seconds with connections, optionally cycling 64000-byte ranges
// over the first `rangeOver` bytes; serverCpu() is the server's CPU
// seconds so far.
template <typename ServerCpu>
WrkFigures wrk(const std::string& url, int connections, int seconds, uint64_t rangeOver,
               const testsupport::TempDir& scratch, ServerCpu serverCpu) {
  std::string script;
  if (rangeOver > 0) {
    script = scratch.writeFile("ranges.lua",
                               "local n = 0\n"
                               "request = function()\n"
                               "  local first = (n % " + std::to_string(rangeOver / 64000) + ") * 64000\n"
                               "  n = n + 1\n"
                               "  return wrk.format(nil, nil, {Range = 'bytes=' .. first .. '-' .. (first + 63999)})\n"
                               "end\n");
  }
  const std::string command = "wrk -t" + std::to_string(std::min(connections, 4)) + " -c" +
                              std::to_string(connections) + " -d" + std::to_string(seconds) + "s --latency " +
                              (script.empty() ? "" : "-s " + script + " ") + "'" + url + "' 2>&1";
  WrkFigures f;
  const double cpuBefore = serverCpu();
  const auto start = std::chrono::steady_clock::now();
  FILE* pipe = popen(command.c_str(), "r");
  char line[512];
  while (pipe != nullptr && std::fgets(line, sizeof line, pipe) != nullptr) {
    std::string text(line);
    if (text.find("Requests/sec:") != std::string::npos) f.requestsPerSecond = std::atof(text.c_str() + 13);
    if (text.find(" 50% ") != std::string::npos) f.p50 = text.substr(text.find("50%") + 3);
    if (text.find(" 99% ") != std::string::npos) f.p99 = text.substr(text.find("99%") + 3);
  }
  if (pipe != nullptr) pclose(pipe);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (wall > 0) f.serverShare = (serverCpu() - cpuBefore) / wall;
  auto trim = [](std::string& s) { s.erase(0, s.find_first_not_of(" \t")); s.erase(s.find_last_not_of(" \t\n") + 1); };
  trim(f.p50);
  trim(f.p99);
  return f;
}

// Until every exchange ended and every write is on disk.
void settle(Cache& cache) {
  for (int i = 0; i < 60000 && (cache.queryCount() != 0 || cache.store().writer().queuedBytes() != 0); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// An entry of size bytes held in pieces of pieceSize, copied from the
// device's file (a 64 KiB layout no read through the server would leave).
bool cacheInPieces(Cache& cache, const std::string& path, const std::string& deviceFile, int64_t size,
                   int64_t pieceSize) {
  auto row = std::make_shared<DBInterface::CacheRow>();
  row->landevice_id = 10;
  row->path = path;
  row->name = path.substr(path.rfind('/'));
  row->content_type = "application/octet-stream";
  row->size = size;
  row->timestamp = 1;
  row->stat_timestamp = cache.api().now();
  row->read_timestamp = row->stat_timestamp;
  cache.store().database()->storeFileInCache(*row);
  std::ifstream in(deviceFile, std::ios::binary);
  std::vector<char> chunk(static_cast<std::size_t>(pieceSize));
  for (int64_t pos = 0; pos < size; pos += static_cast<int64_t>(chunk.size())) {
    DBInterface::CacheContentRow piece;
    piece.cache_id = row->id;
    piece.pos = pos;
    piece.size = std::min<int64_t>(static_cast<int64_t>(chunk.size()), size - pos);
    in.read(chunk.data(), piece.size);
    if (!in || !cache.store().database()->storeFileContent(piece)) return false;
    std::ofstream out(cache.store().partName(piece), std::ios::binary);
    out.write(chunk.data(), piece.size);
  }
  cache.store().database()->updateCachedSize(*row);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  RowFilter rows;
  uint64_t rssMiB = 1024;
  for (int i = 1; i < argc; ++i) {
    if (!rows.take(argv[i])) rssMiB = std::strtoull(argv[i], nullptr, 10);
  }
  createCoreRuntime();
  testdevices::registerAll();

  HomeNet net;
  if (!net.startWithText(scenario())) {
    std::fprintf(stderr, "home network did not start\n%s\n", net.output().c_str());
    return 1;
  }
  auto config = std::make_shared<ConfigurationImpl>(net.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
  auto client = std::make_shared<CommClient>(config);
  config->load("SESSION-OWNER", "nas");
  for (int i = 0; i < 3000 && !(client->getTunnel(1) && client->getTunnel(1)->name() == "TunnelViaForward"); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  testsupport::TempDir scratch;
  auto cache = StelvaneClient::createCache(scratch.path(), scratch.path() + "/cache.db");
  cache->store().setMaxCacheDiskSpace(int64_t(8) << 30);
  cache->store().writer().start();
  std::shared_ptr<LanDevice> device = config->getLanDevices()[10];
  auto proxy = onLoop([&] { return std::make_shared<StelvaneProxy>(client, cache, device, 0); });
  proxy->setReady(true);
  auto local = [&](const std::string& target) { return "http://127.0.0.1:" + std::to_string(proxy->port()) + target; };

  testsupport::NasDevice nas(net, 10);
  NginxOptions off, on;
  on.sendfile = true;
  NginxServer nginxOff(off), nginxOn(on);
  if (!nginxOff.start() || !nginxOn.start()) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  const bool files = rows.wants("cached 100 MiB file"), ranges = rows.wants("ranges"), listings = rows.wants("listing"),
             memory = rows.wants("resident memory");
  bool ok = (!files || writePatternFile(nas.pathOf("/Disk1/big.bin"), 100 * kMiB)) &&
            (!ranges || writePatternFile(nas.pathOf("/Disk1/mid.bin"), 20 * kMiB)) &&
            (!listings || writePatternFile(nas.pathOf("/Disk1/miss.bin"), 200 * kMiB)) &&
            (!memory || writePatternFile(nas.pathOf("/Disk1/rss.bin"), rssMiB * kMiB));
  for (int i = 0; ok && listings && i < 380; ++i)
    ok = nas.putFile("/Disk1/many/entry number " + std::to_string(i) + ".txt", "x");
  for (NginxServer* n : {&nginxOff, &nginxOn}) {
    ok = ok && (!files || writePatternFile(n->docRoot() + "/big.bin", 100 * kMiB)) &&
         (!ranges || writePatternFile(n->docRoot() + "/mid.bin", 20 * kMiB));
  }
  if (!ok) {
    std::fprintf(stderr, "cannot write the files\n");
    return 1;
  }
  // The cache's copies: whole reads (a few large pieces), then 64 KiB pieces.
  if (files) curlSpeed(local("/Disk1/big.bin"));
  if (ranges) curlSpeed(local("/Disk1/mid.bin"));
  if (listings) curlSpeed(local("/Disk1/many"));
  settle(*cache);
  if (files)
    onLoop([&] { return cacheInPieces(*cache, "/Disk1/big64.bin", nas.pathOf("/Disk1/big.bin"), 100 * kMiB, 64 << 10); });
  const std::string listing = [&] {
    std::string body;
    if (!listings) return body;
    FILE* pipe = popen(("curl -s '" + local("/Disk1/many") + "'").c_str(), "r");
    char buffer[65536];
    std::size_t n;
    while (pipe != nullptr && (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) body.append(buffer, n);
    if (pipe != nullptr) pclose(pipe);
    return body;
  }();
  nginxOff.writeFile("many.json", listing);

  auto nginxCpu = [&] { return benchsupport::treeCpuSeconds(nginxOff.pid()); };
  auto ownCpu = [] { return benchsupport::ownCpuSeconds(); };

  if (files) {
    std::printf("cached 100 MiB file to curl -o /dev/null (best of 3)\n");
    const double offSpeed = curlSpeed(nginxOff.httpUrl("/big.bin"));
    const double onSpeed = curlSpeed(nginxOn.httpUrl("/big.bin"));
    std::printf("  %-34s %8.1f MiB/s\n", "nginx, sendfile off (peer)", offSpeed / kMiB);
    std::printf("  %-34s %8.1f MiB/s\n", "nginx, sendfile on (peer)", onSpeed / kMiB);
    for (const char* target : {"/Disk1/big.bin", "/Disk1/big64.bin"}) {
      const double speed = curlSpeed(local(target));
      std::printf("  %-34s %8.1f MiB/s  ratio %.2f (sendfile off) %.2f (on)\n",
                  std::string(target) == "/Disk1/big64.bin" ? "cache, 64 KiB pieces" : "cache, few large pieces", speed / kMiB,
                  offSpeed > 0 ? speed / offSpeed : 0.0, onSpeed > 0 ? speed / onSpeed : 0.0);
    }
  }

  if (ranges) {
    std::printf("\nwrk, 64000-byte ranges cycling over a cached 20 MiB file (5 s each)\n");
    for (int connections : {1, 8}) {
      const WrkFigures peer = wrk(nginxOff.httpUrl("/mid.bin"), connections, 5, 20 * kMiB, scratch, nginxCpu);
      const WrkFigures ours = wrk(local("/Disk1/mid.bin"), connections, 5, 20 * kMiB, scratch, ownCpu);
      // CPU per request compares the two servers also where the peer is
      // saturated and the requests per second measure nothing.
      std::printf("  -c%d nginx (peer) %8.0f req/s p50 %s p99 %s  nginx busy %3.0f%% (%.0f us/request)\n", connections,
                  peer.requestsPerSecond, peer.p50.c_str(), peer.p99.c_str(), peer.serverShare * 100,
                  peer.cpuPerRequest() * 1e6);
      std::printf("  -c%d cache        %8.0f req/s p50 %s p99 %s  ratio %.2f  ours busy %3.0f%% (%.0f us/request)\n",
                  connections, ours.requestsPerSecond, ours.p50.c_str(), ours.p99.c_str(),
                  peer.requestsPerSecond > 0 ? ours.requestsPerSecond / peer.requestsPerSecond : 0.0,
                  ours.serverShare * 100, ours.cpuPerRequest() * 1e6);
    }
  }

  if (listings) {
    std::printf("\nwrk -c1, a cached %zu-byte listing (5 s)\n", listing.size());
    const WrkFigures listingPeer = wrk(nginxOff.httpUrl("/many.json"), 1, 5, 0, scratch, nginxCpu);
    const WrkFigures listingOurs = wrk(local("/Disk1/many"), 1, 5, 0, scratch, ownCpu);
    std::printf("  nginx (peer) %8.0f req/s p50 %s p99 %s\n", listingPeer.requestsPerSecond, listingPeer.p50.c_str(),
                listingPeer.p99.c_str());
    std::printf("  cache        %8.0f req/s p50 %s p99 %s  ratio %.2f\n", listingOurs.requestsPerSecond,
                listingOurs.p50.c_str(), listingOurs.p99.c_str(),
                listingPeer.requestsPerSecond > 0 ? listingOurs.requestsPerSecond / listingPeer.requestsPerSecond : 0.0);

    std::printf("\ndevice requests and the props check\n");
    const std::size_t before = nas.requests().size();
    curlSeconds(local("/Disk1/many"));
    settle(*cache);
    std::printf("  device requests for a second read within 60 s: %zu\n", nas.requests().size() - before);
    std::vector<double> fresh, stale;
    for (int i = 0; i < 20; ++i) {
      fresh.push_back(curlSeconds(local("/Disk1/many")));
      onLoop([&] {
        auto row = cache->store().database()->findFile("/Disk1/many", 10);
        row->stat_timestamp -= 2 * LocalApiHandler::kFreshSeconds;
        cache->store().database()->updateFileInCache(*row);
        return 0;
      });
      stale.push_back(curlSeconds(local("/Disk1/many")));
    }
    std::sort(fresh.begin(), fresh.end());
    std::sort(stale.begin(), stale.end());
    std::printf("  cached listing, median of 20: %.2f ms fresh, %.2f ms after 60 s (one props: +%.2f ms)\n",
                fresh[10] * 1000, stale[10] * 1000, (stale[10] - fresh[10]) * 1000);

    std::printf("\ncached listing while the writer stores a 200 MiB miss (wrk -c1, 5 s)\n");
    pid_t miss = fork();
    if (miss == 0) {
      const std::string url = local("/Disk1/miss.bin?transport=stream");
      execlp("curl", "curl", "-s", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    const WrkFigures during = wrk(local("/Disk1/many"), 1, 5, 0, scratch, ownCpu);
    waitpid(miss, nullptr, 0);
    std::printf("  p99 %s during the miss, %s without (p50 %s, %s)\n", during.p99.c_str(), listingOurs.p99.c_str(),
                during.p50.c_str(), listingOurs.p50.c_str());
    settle(*cache);
  }

  if (memory) {
    std::printf("\nresident memory while a cached %llu MiB file goes to curl --limit-rate 10M\n",
                static_cast<unsigned long long>(rssMiB));
    // Put in place directly: filled through the server without a memory
    // limit, the writer's queue would be what the figure shows.
    onLoop([&] {
      return cacheInPieces(*cache, "/Disk1/rss.bin", nas.pathOf("/Disk1/rss.bin"), static_cast<int64_t>(rssMiB * kMiB),
                           64 << 20);
    });
    const long start = residentKiB();
    pid_t slow = fork();
    if (slow == 0) {
      const std::string url = local("/Disk1/rss.bin");
      execlp("curl", "curl", "-s", "--limit-rate", "10M", "-o", "/dev/null", url.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    long low = -1, high = -1;
    for (int s = 0; s < 12; ++s) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long now = residentKiB();
      if (s >= 2) {
        low = low < 0 ? now : std::min(low, now);
        high = std::max(high, now);
      }
    }
    kill(slow, SIGTERM);
    waitpid(slow, nullptr, 0);
    std::printf("  VmRSS before %ld KiB, from 2 s on %ld..%ld KiB (growth %ld KiB over 10 s at 10 MiB/s)\n", start,
                low, high, high - low);
  }

  proxy.reset();
  onLoop([] { return 0; });
  settle(*cache);
  client->stop();
  cache->store().writer().stop();
  GlobalEnv::destroy();
  return 0;
}
