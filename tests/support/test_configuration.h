// A Configuration held by the test: gateway clients and devices are put in
// directly, the signals are raised by the test, and what the client asks of
// the service (sendRequest paths, gateway reloads) is recorded instead of
// sent. A reload answers configurationReloaded on the loop thread with the
// gateway as it then stands (setGatewayClient changes it beforehand).
#ifndef TESTS_SUPPORT_TEST_CONFIGURATION_H_
#define TESTS_SUPPORT_TEST_CONFIGURATION_H_

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/Configuration.h"

namespace testsupport {

class TestConfiguration : public Configuration {
 public:
  explicit TestConfiguration(std::string sessionId = "SESSION-1") : sessionId_(std::move(sessionId)) {}
  // Breaks the cycles between gateway records and their devices.
  ~TestConfiguration() override;

  // Adds or replaces a gateway client; its devices are those already added
  // under its id and added later.
  void setGatewayClient(std::shared_ptr<GatewayClient> gc);
  void removeGatewayClient(uint32_t id);
  void addLanDevice(std::shared_ptr<LanDevice> device);

  std::vector<std::string> sentPaths() const;
  int reloadsOf(uint32_t id) const;

  void sendRequest(const std::string& path, Reply reply, float timeout) override;
  std::string getSessionId() const override { return sessionId_; }
  std::string getDeviceClass() const override { return "nas"; }
  void load(const std::string&, const std::string&) override {}
  void reloadGatewayClient(uint32_t id) override;
  GatewayClientMap getGatewayClients() const override;
  LanDeviceMap getLanDevices() const override;
  std::shared_ptr<GatewayClient> getGatewayClient(uint32_t id) const override;
  std::shared_ptr<LanDevice> getLanDevice(uint32_t id) const override;
  ReadySignal& getConfigurationReadySignal() override { return ready; }
  ReloadedSignal& getConfigurationReloadedSignal() override { return reloaded; }
  GatewayClientRemovedSignal& getGatewayClientRemovedSignal() override { return removed; }
  LanDeviceAddedSignal& getLanDeviceAddedSignal() override { return added; }
  void reportConnectivityError(uint32_t, const std::string&) override {}
  void startLanDiscovery() override {}
  void checkServer() override {}

  ReadySignal ready;
  ReloadedSignal reloaded;
  GatewayClientRemovedSignal removed;
  LanDeviceAddedSignal added;

 private:
  const std::string sessionId_;
  mutable std::mutex mutex_;
  GatewayClientMap gatewayClients_;
  LanDeviceMap lanDevices_;
  std::vector<std::string> sent_;
  std::vector<uint32_t> reloads_;
};

// A device record of the storage class for tests.
class TestLanDevice : public LanDevice {
 public:
  TestLanDevice(uint32_t deviceId, std::shared_ptr<GatewayClient> gc) : LanDevice(std::move(gc)) { id = deviceId; }
  std::string getDeviceClass() const override { return "nas"; }
};

// A gateway client on 127.0.0.1: version text, forward port (0: none),
// relay ports; status "CONNECTED".
std::shared_ptr<GatewayClient> makeGateway(uint32_t id, const std::string& version, int forwardPort, bool localForward,
                                           int relayPort, int relayPortTLS);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_TEST_CONFIGURATION_H_
