// A storage account on the simulated home network with one local server
// per device: gateway 1 reached through its forward (device 10), gateway 2
// only through the relay (device 20). The client is a communication client
// with its configuration loaded from the simulated service, a cache in
// between, and curl as the local client.
// Intervals run scaled down (tunnels 1/50, forwarding retries 1/100).
#ifndef TESTS_NAS_PROXY_PROXY_FIXTURE_H_
#define TESTS_NAS_PROXY_PROXY_FIXTURE_H_

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "nas/cache/CacheStore.h"
#include "nas/cache/CacheWriter.h"
#include "nas/cache/DBImplementation.h"
#include "nas/cache/FSImplementation.h"
#include "nas/cache/SQLiteImplementation.h"
#include "core/comm/CommClient.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/LanDevice.h"
#include "core/config/test_devices.h"
#include "nas/localapi/Cache.h"
#include "nas/proxy/ForwardTiming.h"
#include "nas/proxy/HTTPRequestAsyncFactory.h"
#include "nas/proxy/HTTPRequestAsyncImplementation.h"
#include "nas/proxy/StelvaneProxy.h"
#include "core/registry/factory.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/loop_fixture.h"
#include "support/nas_device.h"
#include "support/peer_process.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/Tunnel.h"

// The system's clock moved by the steps a test takes (freshness, old
// miniatures); the cache reads it from the loop thread.
class SteppedClock {
 public:
  int64_t now() const { return static_cast<int64_t>(::time(nullptr)) + offset_.load(); }
  void step(int64_t seconds) { offset_ += seconds; }

 private:
  std::atomic<int64_t> offset_{0};
};

class ProxyHomenetTest : public LoopTest {
 protected:
  static constexpr const char* kSession = "SESSION-OWNER";
  static constexpr uint32_t kForwardDevice = 10;
  static constexpr uint32_t kRelayDevice = 20;
  static constexpr uint32_t kIceDevice = 30;  // behind a gateway only ICE reaches, when ice_

  void SetUp() override {
    LoopTest::SetUp();
    testdevices::registerAll();
    registerHTTPRequestAsyncImplementation();
    LongIntervals::setScaleForTesting(0.02f);
    ForwardTiming::setScaleForTesting(0.01f);
    alias_ = testsupport::HomeNet::uniqueLoopbackHost();
    ASSERT_TRUE(net_.startWithText(scenario())) << net_.output();
    config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    client_ = std::make_shared<CommClient>(config_);
    config_->load(kSession, "nas");
    ASSERT_TRUE(eventually([&] {
      return tunnelName(1) == "TunnelViaForward" && tunnelName(2) == "TunnelViaRelay" &&
             (!ice_ || tunnelName(3) == "TunnelViaICE");
    })) << net_.output();
    cache_ = openCache();
    cache_->store().setMaxCacheDiskSpace(1ll << 40);
    cache_->store().writer().start();
  }

  void TearDown() override {
    // Every exchange of the cache ends on its own: none may be left.
    if (cache_) {
      EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; })) << cache_->queryCount();
    }
    proxies_.clear();
    // Released on the loop's queue: let the posted teardowns run first.
    if (env_) onLoop([] { return 0; });
    if (client_) client_->stop();
    client_.reset();
    config_.reset();
    if (cache_) cache_->store().writer().stop();
    cache_.reset();
    net_.stop();
    LongIntervals::setScaleForTesting(1.0f);
    ForwardTiming::setScaleForTesting(1.0f);
    ForwardTiming::setHeadScaleForTesting(1.0f);
    LoopTest::TearDown();
  }

  std::string scenario() const {
    // The ICE gateway: a 3.5 one (encrypted datagrams) that neither its
    // forward nor the relay reaches.
    const std::string iceGateway =
        ",\n{\"gatewayClientId\": 3, \"status\": \"CONNECTED\", \"version\": \"3.5\", "
        "\"mac\": \"02:00:00:00:00:13\", \"_forward\": \"refused\", \"_relay\": false, \"_ice\": {}}";
    return "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [\"" + std::string(kSession) +
           "\"]},\n\"relay\": {\"host\": \"" + alias_ +
           "\", \"port1443\": 1443, \"answerPort\": \"port1443\", \"idleTimeoutMs\": 60000},\n" +
           (ice_ ? "\"ice\": {\"turnUsername\": \"turnuser\", \"turnPassword\": \"turnpass\"}, \"stun\": {}, "
                   "\"turn\": {},\n"
                 : "") +
           "\"gateways\": [" + gateway(1, "\"_forward\": \"public\"") + ",\n" +
           gateway(2, "\"_forward\": \"none\"") + (ice_ ? iceGateway : "") + "],\n\"devices\": [" + device(1) +
           ",\n" + device(2) + (ice_ ? ",\n" + device(3) : "") + "]}";
  }
  static std::string gateway(uint32_t id, const std::string& extra) {
    return "{\"gatewayClientId\": " + std::to_string(id) + ", \"status\": \"CONNECTED\", \"version\": \"2.9\", " +
           "\"mac\": \"02:00:00:00:00:" + std::to_string(10 + id) + "\", " + extra + "}";
  }
  static std::string device(uint32_t gateway) {
    const std::string d = std::to_string(gateway * 10);
    return "{\"_gateway\": " + std::to_string(gateway) + ", \"lanDeviceId\": " + d + ", \"mac\": \"02:00:00:00:01:" +
           d + "\", \"name\": \"Storage " + d + "\", \"deviceDesc\": {\"classDevice\": \"nas\"}}";
  }

  std::shared_ptr<Cache> openCache() {
    registerFSImplementation();
    registerSQLiteImplementation();
    registerDBImplementation();
    auto fs = fs_ ? fs_ : papa::factory<FSInterface, std::string, 0>::instance().Create("FSImplementation");
    auto sqlite = papa::factory<SQLiteInterface, std::string, 0>::instance().Create("SQLiteImplementation");
    auto db = papa::factory<DBInterface, std::string, 2, std::string, std::shared_ptr<SQLiteInterface>>::instance()
                  .Create("DBImplementation", scratch_.path() + "/cache.db", sqlite);
    std::shared_ptr<SteppedClock> clock = clock_;
    return std::make_shared<Cache>(scratch_.path() + "/cache", fs, db, std::make_shared<HTTPRequestAsyncFactory>(),
                                   env_, [clock] { return clock->now(); });
  }

  std::shared_ptr<LanDevice> lanDevice(uint32_t id) const {
    auto devices = config_->getLanDevices();
    auto found = devices.find(id);
    return found == devices.end() ? nullptr : found->second;
  }

  // A ready server for the device, made on the loop thread.
  std::shared_ptr<StelvaneProxy> makeProxy(uint32_t deviceId, uint16_t port = 0, bool ready = true) {
    auto device = lanDevice(deviceId);
    EXPECT_TRUE(device) << deviceId;
    auto proxy = onLoop([&] { return std::make_shared<StelvaneProxy>(client_, cache_, device, port); });
    proxy->setReady(ready);
    proxies_.push_back(proxy);
    return proxy;
  }

  static std::string url(const StelvaneProxy& proxy, const std::string& target) {
    return "http://127.0.0.1:" + std::to_string(proxy.port()) + target;
  }

  // curl's exit status; *out gets "-w" output and the body unless -o is given.
  int curl(std::vector<std::string> args, std::string* out) { return testsupport::runCurl(scratch_, args, out); }

  testsupport::NasDevice nas(uint32_t id) const { return testsupport::NasDevice(net_, id); }

  // The requests curl's own reached the device with, once the cache's
  // exchanges are over; the cache's own requests ("props" checks, ranged
  // reads) carry no User-Agent and are left out.
  std::vector<testsupport::HomeNetRequest> clientRequests(uint32_t id) {
    EXPECT_TRUE(eventually([&] { return cache_->queryCount() == 0; })) << cache_->queryCount();
    std::vector<testsupport::HomeNetRequest> out;
    for (const auto& r : nas(id).requests())
      if (r.headerCount("User-Agent") > 0) out.push_back(r);
    return out;
  }

  std::string tunnelName(uint32_t gateway) const {
    auto t = client_ ? client_->getTunnel(gateway) : nullptr;
    return t ? t->name() : "";
  }
  std::string readFile(const std::string& path) const {
    std::string bytes;
    FILE* f = fopen(path.c_str(), "rb");
    if (f == nullptr) return "<missing>";
    char buffer[65536];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) bytes.append(buffer, n);
    fclose(f);
    return bytes;
  }

  bool ice_ = false;  // set by a derived fixture's constructor
  std::shared_ptr<FSInterface> fs_;  // the cache's files, when a derived fixture's constructor sets it
  testsupport::TempDir scratch_;
  testsupport::HomeNet net_;
  std::string alias_;
  std::shared_ptr<ConfigurationImpl> config_;
  std::shared_ptr<CommClient> client_;
  std::shared_ptr<SteppedClock> clock_ = std::make_shared<SteppedClock>();
  std::shared_ptr<Cache> cache_;
  std::vector<std::shared_ptr<StelvaneProxy>> proxies_;
};

#endif  // TESTS_NAS_PROXY_PROXY_FIXTURE_H_
