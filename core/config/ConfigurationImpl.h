// ConfigurationImpl: the one implementation of Configuration for both
// applications. It loads the account's LAN devices and the
// gateway clients they sit behind from the service ("/kv/ld"), keeps them
// in two maps, reloads single gateway clients ("/kv/gc/<id>"), reports
// connectivity errors, adds what LAN discoverers find and checks whether
// the service answers.
//
// The application profile, fixed at construction, decides what differs
// between the two applications:
//   kStorage  devices are made through LanDeviceRegistry (one argument, the
//             gateway client) and then read their record with parseJson;
//             startLanDiscovery runs the registered discoverers.
//   kCamera   devices are made through LanDeviceRecordRegistry (class name,
//             gateway client, record); startLanDiscovery does nothing.
//
// Soundness rules beyond the Part (service replies are untrusted input):
// - every JSON read is type-tolerant: a wrong type counts as absent or
//   skips that element; a device with a bad id or port, or whose class (and
//   "generic") is not registered, is skipped and the rest applied; a reply
//   of the wrong shape raises ready(false) and changes nothing. No
//   exception leaves a reply handler.
// - MAC matching (a gateway or device re-registered under a new id) only
//   when both MACs are non-empty.
// - a device that left the account also leaves its gateway record's
//   lanDevices; a gateway that came back under a new id is reported
//   removed once.
// - only the reply of the latest load is applied; an older reply arriving
//   later is dropped without a signal.
// - connectivity-error texts are percent-encoded as URI components.
// - a gateway record and its devices hold each other: the destructor
//   empties the lanDevices of the records it held to break the cycles.
// - the maps are replaced whole under a lock (copy, change, swap), so the
//   copies that getGatewayClients/getLanDevices hand out are consistent.
//
// Threads: every operation may be called from any thread; the reply
// handlers, the discovery reports and the signals run on the event-loop
// thread, never under the configuration's locks. Make it with make_shared:
// requests in flight hold it.
#ifndef CORE_CONFIG_CONFIGURATIONIMPL_H_
#define CORE_CONFIG_CONFIGURATIONIMPL_H_

#include <json/value.h>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/config/Configuration.h"

class ConfigurationImpl : public Configuration, public std::enable_shared_from_this<ConfigurationImpl> {
 public:
  enum class Profile { kStorage, kCamera };

  explicit ConfigurationImpl(const std::string& baseUrl, Profile profile = Profile::kStorage);
  ~ConfigurationImpl() override;

  void sendRequest(const std::string& path, Reply reply, float timeout) override;
  std::string getSessionId() const override;
  std::string getDeviceClass() const override;
  // Keeps both, then GET "/kv/ld" ("?class=" + class for a non-empty class).
  void load(const std::string& sessionId, const std::string& deviceClass) override;
  void reloadGatewayClient(uint32_t id) override;
  GatewayClientMap getGatewayClients() const override;
  LanDeviceMap getLanDevices() const override;
  std::shared_ptr<GatewayClient> getGatewayClient(uint32_t id) const override;
  std::shared_ptr<LanDevice> getLanDevice(uint32_t id) const override;
  ReadySignal& getConfigurationReadySignal() override { return configurationReady; }
  ReloadedSignal& getConfigurationReloadedSignal() override { return configurationReloaded; }
  GatewayClientRemovedSignal& getGatewayClientRemovedSignal() override { return gatewayClientRemoved; }
  LanDeviceAddedSignal& getLanDeviceAddedSignal() override { return lanDeviceAdded; }
  // At most one report per device in 30 s (LanDevice's monotonic clock).
  void reportConnectivityError(uint32_t lanDeviceId, const std::string& text) override;
  // Makes every discoverer named in GlobalEnv::getLanDeviceDiscoverers
  // through LanDeviceDiscovererRegistry and starts it. A name that is not
  // registered, or a discoverer whose start throws, is passed over.
  void startLanDiscovery() override;
  // GET base URL + "/" without cookie, bounded by
  // LongIntervals::serverCheckSeconds() (10 s): serverReachable(true) for a
  // complete answer without error.
  void checkServer() override;

  Profile getProfile() const { return profile_; }
  // Whether configuration is one of these with the camera profile.
  static bool isCameraProfile(const std::shared_ptr<Configuration>& configuration);
  const std::string& getBaseUrl() const { return baseUrl_; }

  // A discoverer's report (event-loop thread): when no held device has the
  // same non-empty MAC, adds the device and its gateway client (an entry
  // already held under either id stays) and raises ready(true).
  void onLanDeviceDiscovered(std::shared_ptr<LanDevice> device, std::shared_ptr<GatewayClient> gatewayClient);

  // What the load handler does with the body of a complete answer: parses
  // it, applies it, raises the signals and ready with the result, which it
  // returns. Public for the fuzz target and the unit tests.
  bool handleAccountReply(const std::string& body);

  ServerReachableSignal serverReachable;

 private:
  using Event = std::function<void()>;

  struct Working {
    GatewayClientMap gatewayClients;
    LanDeviceMap lanDevices;
  };

  void onLoadReply(uint64_t generation, const std::shared_ptr<HTTPClient>& client);
  void onReloadReply(uint32_t id, const std::shared_ptr<HTTPClient>& client);
  void onConnectivityErrorReply(std::shared_ptr<GatewayClient> gatewayClient, const std::shared_ptr<HTTPClient>& client);
  void onCheckServerReply(const std::shared_ptr<HTTPClient>& client);

  // Applies an account reply to w; false (w then unusable) for a reply of
  // the wrong shape.
  bool applyAccountReply(const Json::Value& root, Working* w, std::vector<Event>* events);
  // The device steps of one element behind gatewayClient.
  void readDevice(const Json::Value& element, const std::shared_ptr<GatewayClient>& gatewayClient, Working* w,
                  LanDeviceMap* oldDevices, std::vector<Event>* events);
  // The device of element made through the profile's registry, or null.
  std::shared_ptr<LanDevice> makeDevice(const Json::Value& element, const std::shared_ptr<GatewayClient>& gatewayClient);

  Working snapshot() const;
  void publish(Working w);
  static void raise(const std::vector<Event>& events);

  const std::string baseUrl_;
  const Profile profile_;

  // Serialises the changes of the maps (copy, change, swap).
  std::mutex applyMutex_;
  // Guards the two maps, the session id and the device class.
  mutable std::mutex mutex_;
  std::string sessionId_;
  std::string deviceClass_;
  GatewayClientMap gatewayClients_;
  LanDeviceMap lanDevices_;
  std::atomic<uint64_t> loadGeneration_{0};

 public:
  ReadySignal configurationReady;
  ReloadedSignal configurationReloaded;
  LanDeviceAddedSignal lanDeviceAdded;
  GatewayClientRemovedSignal gatewayClientRemoved;
};

// Reads the gateway-client object obj into gc: forward
// rule, status and connected, version and atLeastVersion3; mac too when
// withMac. The id is not touched.
void readGatewayClientObject(const Json::Value& obj, GatewayClient* gc, bool withMac);

#endif  // CORE_CONFIG_CONFIGURATIONIMPL_H_
