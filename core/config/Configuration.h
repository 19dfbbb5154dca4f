// Configuration: the account's view of the service as both applications'
// clients hold it. ConfigurationImpl is the implementation.
//
// Threads: the operations may be called from any thread. Requests run on
// the event-loop thread; the signals are raised there. The maps handed out
// are copies taken under the configuration's lock, so they may be read on
// any thread while the loop thread applies a reply; the records in them are
// shared and belong to the loop thread.
#ifndef CORE_CONFIG_CONFIGURATION_H_
#define CORE_CONFIG_CONFIGURATION_H_

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "core/config/GatewayClient.h"
#include "core/config/LanDevice.h"

class HTTPClient;

class Configuration {
 public:
  using Reply = std::function<void(std::shared_ptr<HTTPClient>)>;
  using GatewayClientMap = std::map<uint32_t, std::shared_ptr<GatewayClient>>;
  using LanDeviceMap = std::map<uint32_t, std::shared_ptr<LanDevice>>;

  using ReadySignal = boost::signals2::signal<void(bool)>;
  using ReloadedSignal = boost::signals2::signal<void(uint32_t)>;
  using GatewayClientRemovedSignal = boost::signals2::signal<void(uint32_t)>;
  using LanDeviceAddedSignal = boost::signals2::signal<void(std::shared_ptr<LanDevice>)>;
  using ServerReachableSignal = boost::signals2::signal<void(bool)>;

  virtual ~Configuration() = default;

  // GET base URL + path with the cookie JSESSIONID = the session id. An
  // empty reply callable ignores the answer; a timeout not above 0 (-1)
  // means the HTTP client's default.
  virtual void sendRequest(const std::string& path, Reply reply, float timeout) = 0;
  virtual std::string getSessionId() const = 0;
  virtual std::string getDeviceClass() const = 0;
  virtual void load(const std::string& sessionId, const std::string& deviceClass) = 0;
  virtual void reloadGatewayClient(uint32_t id) = 0;
  virtual GatewayClientMap getGatewayClients() const = 0;
  virtual LanDeviceMap getLanDevices() const = 0;
  virtual std::shared_ptr<GatewayClient> getGatewayClient(uint32_t id) const = 0;
  virtual std::shared_ptr<LanDevice> getLanDevice(uint32_t id) const = 0;
  virtual ReadySignal& getConfigurationReadySignal() = 0;
  virtual ReloadedSignal& getConfigurationReloadedSignal() = 0;
  virtual GatewayClientRemovedSignal& getGatewayClientRemovedSignal() = 0;
  virtual LanDeviceAddedSignal& getLanDeviceAddedSignal() = 0;
  virtual void reportConnectivityError(uint32_t lanDeviceId, const std::string& text) = 0;
  // Storage application only; the camera profile does nothing here.
  virtual void startLanDiscovery() = 0;
  // Raises ConfigurationImpl::serverReachable with the answer.
  virtual void checkServer() = 0;
};

#endif  // CORE_CONFIG_CONFIGURATION_H_
