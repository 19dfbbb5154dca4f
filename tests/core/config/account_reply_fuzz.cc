// libFuzzer target: the configuration's reading of an account reply (the
// JSON text of "/kv/ld" in, records out). Each input is applied twice to
// one configuration (a first load, then a reload of the same text) and to
// a camera-profile configuration, and the maps are checked for the
// invariants the rest of the system relies on.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>

#include "core/config/ConfigurationImpl.h"

namespace {

class FuzzNas : public LanDevice {
 public:
  explicit FuzzNas(std::shared_ptr<GatewayClient> gc) : LanDevice(std::move(gc)) {}
  FuzzNas(const std::string& cls, std::shared_ptr<GatewayClient> gc, const Json::Value& r)
      : LanDevice(cls, std::move(gc), r) {}
  std::string getDeviceClass() const override { return "nas"; }
};

class FuzzCamera : public LanDevice {
 public:
  explicit FuzzCamera(std::shared_ptr<GatewayClient> gc) : LanDevice(std::move(gc)) {}
  FuzzCamera(const std::string& cls, std::shared_ptr<GatewayClient> gc, const Json::Value& r)
      : LanDevice(cls, std::move(gc), r) {}
  std::string getDeviceClass() const override { return "camera"; }
};

void registerClasses() {
  using GC = std::shared_ptr<GatewayClient>;
  static papa::registra<LanDevice, FuzzNas, std::string, 1, GC> nas("nas");
  static papa::registra<LanDevice, FuzzCamera, std::string, 1, GC> camera("camera");
  static papa::registra<LanDevice, FuzzNas, std::string, 3, std::string, GC, const Json::Value&> nas3("nas");
  static papa::registra<LanDevice, FuzzCamera, std::string, 3, std::string, GC, const Json::Value&> camera3("camera");
}

void check(bool condition) {
  if (!condition) std::abort();
}

void checkInvariants(const ConfigurationImpl& config) {
  auto gateways = config.getGatewayClients();
  for (const auto& entry : gateways) {
    check(entry.second != nullptr);
    check(entry.first == entry.second->id);
    check(entry.first != 0);
    for (const auto& d : entry.second->lanDevices) check(d.second && d.second->gatewayClient == entry.second);
  }
  for (const auto& entry : config.getLanDevices()) {
    check(entry.second != nullptr);
    check(entry.first == entry.second->id);
    check(entry.second->gatewayClient != nullptr);
    auto gc = gateways.find(entry.second->gatewayClient->id);
    check(gc != gateways.end() && gc->second == entry.second->gatewayClient);
    check(gc->second->lanDevices.count(entry.first) == 1);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  registerClasses();
  std::string text(reinterpret_cast<const char*>(data), size);
  auto config = std::make_shared<ConfigurationImpl>("http://127.0.0.1:1/app");
  bool first = config->handleAccountReply(text);
  checkInvariants(*config);
  bool second = config->handleAccountReply(text);
  check(first == second);
  checkInvariants(*config);
  auto camera = std::make_shared<ConfigurationImpl>("http://127.0.0.1:1/app", ConfigurationImpl::Profile::kCamera);
  check(camera->handleAccountReply(text) == first);
  checkInvariants(*camera);
  return 0;
}
