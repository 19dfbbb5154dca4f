// A device's local server as the storage application reaches it, for the
// application's transfer benchmarks: the simulated home network with one
// on-line gateway (forward tunnel) and its storage device 10, a
// communication client with its tunnel, a cache in a scratch folder and the
// device's StelvaneProxy on the runtime's loop.
#ifndef BENCH_NAS_LOCAL_SERVER_RIG_H_
#define BENCH_NAS_LOCAL_SERVER_RIG_H_

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "core/CoreRegistration.h"
#include "nas/client/StelvaneClient.h"
#include "core/comm/CommClient.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/LanDevice.h"
#include "core/config/test_devices.h"
#include "nas/localapi/Cache.h"
#include "nas_bench_support.h"
#include "nas/proxy/StelvaneProxy.h"
#include "core/runtime/GlobalEnv.h"
#include "support/homenet.h"
#include "support/peer_process.h"

namespace nasbench {

class LocalServerRig {
 public:
  static constexpr int kDevice = 10;

  LocalServerRig() = default;
  LocalServerRig(const LocalServerRig&) = delete;
  LocalServerRig& operator=(const LocalServerRig&) = delete;
  // The proxy, the client and the runtime end here; a main loop of the
  // benchmark must have ended before.
  ~LocalServerRig() {
    proxy_.reset();
    if (client_) {
      onLoop([] { return 0; });
      client_->stop();
    }
    GlobalEnv::destroy();
  }

  // False, with the reason on stderr, when the network did not start.
  bool start() {
    createCoreRuntime();
    testdevices::registerAll();
    if (!net_.startWithText(scenario())) {
      std::fprintf(stderr, "home network did not start\n%s\n", net_.output().c_str());
      return false;
    }
    auto config = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    client_ = std::make_shared<CommClient>(config);
    config->load(kSession, "nas");
    for (int i = 0; i < 3000 && !client_->getTunnel(1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto cache = StelvaneClient::createCache(scratch_.path(), scratch_.path() + "/cache.db");
    std::shared_ptr<LanDevice> device = config->getLanDevices()[kDevice];
    proxy_ = onLoop([&] { return std::make_shared<StelvaneProxy>(client_, cache, device, 0); });
    proxy_->setReady(true);
    return true;
  }

  // "http://127.0.0.1:<the local server's port>".
  std::string base() const { return "http://127.0.0.1:" + std::to_string(proxy_->port()); }
  const testsupport::HomeNet& net() const { return net_; }
  const std::string& scratch() const { return scratch_.path(); }

 private:
  static constexpr const char* kSession = "SESSION-OWNER";
  static std::string scenario() {
    return "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [\"" + std::string(kSession) +
           "\"]},\n\"gateways\": [{\"gatewayClientId\": 1, \"status\": \"CONNECTED\", \"version\": \"2.9\", "
           "\"mac\": \"02:00:00:00:00:01\", \"_forward\": \"public\"}],\n\"devices\": [{\"_gateway\": 1, "
           "\"lanDeviceId\": 10, \"mac\": \"02:00:00:00:01:10\", \"deviceDesc\": {\"classDevice\": \"nas\"}}]}";
  }

  testsupport::HomeNet net_;
  testsupport::TempDir scratch_;
  std::shared_ptr<CommClient> client_;
  std::shared_ptr<StelvaneProxy> proxy_;
};

}  // namespace nasbench

#endif  // BENCH_NAS_LOCAL_SERVER_RIG_H_
