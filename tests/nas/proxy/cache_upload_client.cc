// Uploads through a local server and its cache until killed, as the
// interface does: a hidden file is created, written in large parts and
// renamed over its final name, which is then read back. Each upload carries
// other bytes, so bytes of an earlier one cannot pass for the device's.
// Prints "ready" once its server serves. Arguments: service URL, session,
// folder of the cache (cache.db beside "cache"), gateway id, device id, seed.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <thread>

#include "core/CoreRegistration.h"
#include "core/comm/CommClient.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/LanDevice.h"
#include "core/config/test_devices.h"
#include "nas/cache_store_fixture.h"
#include "nas/proxy/ForwardTiming.h"
#include "nas/proxy/HTTPRequestAsyncFactory.h"
#include "nas/proxy/HTTPRequestAsyncImplementation.h"
#include "nas/proxy/StelvaneProxy.h"
#include "core/runtime/GlobalEnv.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/Tunnel.h"

namespace {

const int kFiles = 3;
const size_t kPart = 2 << 20;

// One request with Connection: close, as curl sends it (the Host with the
// port the server checks, no Content-Length on a GET); the status, or -1.
int exchange(int port, const std::string& method, const std::string& target, const std::string& body,
             std::string* answer = nullptr) {
  std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                        "\r\nConnection: close\r\n";
  if (method != "GET") request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  bool closed = false;
  const std::string reply = testsupport::exchangeUntilClose(port, request + "\r\n" + body, &closed);
  const size_t end = reply.find("\r\n\r\n");
  if (!closed || end == std::string::npos || reply.compare(0, 5, "HTTP/") != 0) return -1;
  if (answer) *answer = reply.substr(end + 4);
  return std::atoi(reply.c_str() + reply.find(' ') + 1);
}

template <class Fn>
auto onLoop(GlobalEnv& env, Fn fn) -> decltype(fn()) {
  auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
  auto result = task->get_future();
  env.execute([task] { (*task)(); });
  return result.get();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 7) {
    std::fprintf(stderr, "usage: %s service-url session folder gateway device seed\n", argv[0]);
    return 2;
  }
  const std::string folder = argv[3];
  const uint32_t gateway = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  const uint32_t deviceId = static_cast<uint32_t>(std::strtoul(argv[5], nullptr, 10));
  std::mt19937_64 random(std::strtoull(argv[6], nullptr, 10));
  if (createCoreRuntime() != 1) return 3;
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  testdevices::registerAll();
  registerHTTPRequestAsyncImplementation();
  LongIntervals::setScaleForTesting(0.02f);
  ForwardTiming::setScaleForTesting(0.01f);
  auto config = std::make_shared<ConfigurationImpl>(argv[1], ConfigurationImpl::Profile::kStorage);
  auto client = std::make_shared<CommClient>(config);
  config->load(argv[2], "nas");
  std::shared_ptr<LanDevice> device;
  for (int i = 0; i < 20000 && !device; ++i) {
    auto tunnel = client->getTunnel(gateway);
    auto devices = config->getLanDevices();
    auto found = devices.find(deviceId);
    if (tunnel && tunnel->name() == "TunnelViaForward" && found != devices.end()) device = found->second;
    else std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  if (!device) return 4;

  auto cache = nastest::openCache(folder, std::make_shared<HTTPRequestAsyncFactory>(), env);
  cache->store().setMaxCacheDiskSpace(int64_t(1) << 40);
  cache->store().writer().start();
  auto proxy = onLoop(*env, [&] { return std::make_shared<StelvaneProxy>(client, cache, device, 0); });
  proxy->setReady(true);
  const int port = proxy->port();
  std::string listing;
  const int listed = exchange(port, "GET", "/", "", &listing);
  if (listed != 200) {
    std::fprintf(stderr, "listing / answered %d: %s\n", listed, listing.c_str());
    return 5;
  }
  std::printf("ready\n");
  std::fflush(stdout);

  for (;;) {
    const std::string name = "u" + std::to_string(random() % kFiles) + ".bin";
    const std::string hidden = "/Disk1/." + name;
    const size_t size = kPart * (1 + random() % 4) - random() % kPart;
    const std::string bytes = testsupport::HomeNet::patternBytes(random() % (1u << 30), size);
    if (exchange(port, "GET", hidden + "?action=create", "") != 200) return 6;
    for (size_t offset = 0; offset < size; offset += kPart) {
      const std::string target = hidden + "?action=write&flags=1&offset=" + std::to_string(offset);
      if (exchange(port, "POST", target, bytes.substr(offset, kPart)) != 200) return 7;
    }
    if (exchange(port, "GET", hidden + "?action=rename&to=/" + name + "&replace=1", "") != 200)
      return 8;
    std::string back;
    if (exchange(port, "GET", "/Disk1/" + name, "", &back) != 200 || back != bytes) return 9;
  }
}
