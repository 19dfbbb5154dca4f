#include "support/test_configuration.h"

#include <algorithm>
#include <utility>

#include "core/runtime/GlobalEnv.h"

namespace testsupport {

TestConfiguration::~TestConfiguration() {
  for (auto& entry : gatewayClients_) entry.second->lanDevices.clear();
  for (auto& entry : lanDevices_)
    if (entry.second->gatewayClient) entry.second->gatewayClient->lanDevices.clear();
}

void TestConfiguration::setGatewayClient(std::shared_ptr<GatewayClient> gc) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (const auto& entry : lanDevices_)
    if (entry.second->gatewayClient && entry.second->gatewayClient->id == gc->id) {
      entry.second->gatewayClient = gc;
      gc->lanDevices[entry.first] = entry.second;
    }
  gatewayClients_[gc->id] = std::move(gc);
}

void TestConfiguration::removeGatewayClient(uint32_t id) {
  std::lock_guard<std::mutex> lock(mutex_);
  gatewayClients_.erase(id);
}

void TestConfiguration::addLanDevice(std::shared_ptr<LanDevice> device) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (device->gatewayClient) device->gatewayClient->lanDevices[device->id] = device;
  lanDevices_[device->id] = std::move(device);
}

std::vector<std::string> TestConfiguration::sentPaths() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sent_;
}

int TestConfiguration::reloadsOf(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(std::count(reloads_.begin(), reloads_.end(), id));
}

void TestConfiguration::sendRequest(const std::string& path, Reply, float) {
  std::lock_guard<std::mutex> lock(mutex_);
  sent_.push_back(path);
}

void TestConfiguration::reloadGatewayClient(uint32_t id) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    reloads_.push_back(id);
  }
  GlobalEnv::getInstance()->execute([this, id] { reloaded(id); });
}

Configuration::GatewayClientMap TestConfiguration::getGatewayClients() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return gatewayClients_;
}

Configuration::LanDeviceMap TestConfiguration::getLanDevices() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lanDevices_;
}

std::shared_ptr<GatewayClient> TestConfiguration::getGatewayClient(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = gatewayClients_.find(id);
  return it == gatewayClients_.end() ? nullptr : it->second;
}

std::shared_ptr<LanDevice> TestConfiguration::getLanDevice(uint32_t id) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = lanDevices_.find(id);
  return it == lanDevices_.end() ? nullptr : it->second;
}

std::shared_ptr<GatewayClient> makeGateway(uint32_t id, const std::string& version, int forwardPort, bool localForward,
                                           int relayPort, int relayPortTLS) {
  auto gc = std::make_shared<GatewayClient>(id, "127.0.0.1", 3478, "127.0.0.1", 3479, "u", "p", "127.0.0.1",
                                            relayPort, relayPortTLS);
  gc->setVersion(version);
  gc->atLeastVersion3 = gc->version.atLeast(3, 0);
  if (forwardPort > 0) {
    gc->forwardAddress = "127.0.0.1";
    gc->forwardPort = forwardPort;
    gc->localForward = localForward;
  }
  gc->status = "CONNECTED";
  gc->connected = true;
  return gc;
}

}  // namespace testsupport
