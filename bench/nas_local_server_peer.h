// One storage device's local server for the application's benchmarks, as
// the app meets it: the simulated home network with the device behind a
// forward tunnel, the communication client, a cache in a scratch folder and
// the local server (StelvaneProxy) on the runtime's loop. The benchmark
// writes the device's files and reads them through url().
#ifndef BENCH_NAS_LOCAL_SERVER_PEER_H_
#define BENCH_NAS_LOCAL_SERVER_PEER_H_

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "client/StelvaneClient.h"
#include "comm/CommClient.h"
#include "config/ConfigurationImpl.h"
#include "config/LanDevice.h"
#include "core/config/test_devices.h"
#include "nas_bench_support.h"
#include "proxy/StelvaneProxy.h"
#include "runtime/GlobalEnv.h"
#include "support/homenet.h"
#include "support/nas_device.h"
#include "support/peer_process.h"

namespace nasbench {

class LocalServerPeer {
 public:
  static constexpr int kDevice = 10;

  // Starts the runtime, the network and the server; false (said on
  // standard error) when the network does not start.
  bool start() {
    GlobalEnv::create();
    testdevices::registerAll();
    if (!net_.startWithText(scenario())) {
      std::fprintf(stderr, "home network did not start\n%s\n", net_.output().c_str());
      return false;
    }
    config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    client_ = std::make_shared<CommClient>(config_);
    config_->load(kSession, "nas");
    for (int i = 0; i < 3000 && !client_->getTunnel(1); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    cache_ = StelvaneClient::createCache(scratch_.path(), scratch_.path() + "/cache.db");
    std::shared_ptr<LanDevice> device = config_->getLanDevices()[kDevice];
    proxy_ = onLoop([&] { return std::make_shared<StelvaneProxy>(client_, cache_, device, 0); });
    proxy_->setReady(true);
    return true;
  }

  // Ends the server on its loop, the client and the runtime.
  void stop() {
    proxy_.reset();
    onLoop([] { return 0; });
    client_->stop();
    GlobalEnv::destroy();
  }

  // The device's file at devicePath ("/Disk1/...") on its own disk.
  std::string devicePathOf(const std::string& devicePath) const {
    return testsupport::NasDevice(net_, kDevice).pathOf(devicePath);
  }
  // The local server's URL of a device path.
  std::string url(const std::string& devicePath) const {
    return "http://127.0.0.1:" + std::to_string(proxy_->port()) + devicePath;
  }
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
  std::shared_ptr<ConfigurationImpl> config_;
  std::shared_ptr<CommClient> client_;
  std::shared_ptr<Cache> cache_;
  std::shared_ptr<StelvaneProxy> proxy_;
};

}  // namespace nasbench

#endif  // BENCH_NAS_LOCAL_SERVER_PEER_H_
