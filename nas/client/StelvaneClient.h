// StelvaneClient: the storage application's client of the service. A
// communication client for devices of class "nas" that adds the login, the
// remembered login and the registration, the cache, one local HTTP server
// (StelvaneProxy) per device of the configuration, the devices' states and
// the account's device operations. Its results leave as four signals,
// raised on the event-loop thread.
//
// Soundness rules:
// - a success of the login is reported (0 with the remember-me cookie) at
//   the first device-list event after an accepted reply; a refused or
//   failed login reports its status and leaves no success pending, so a
//   later refresh never reports 0 for it. Accepted logins before one
//   device-list event share one 0.
// - slots and replies hold the client weakly or for the exchange only; the
//   servers are dropped by stop whether or not the client started, and a
//   stopped client makes no new ones, so after stop and release the client,
//   its cache and the cache's database really go.
// - a server whose listener failed to bind is made again at the next
//   device-list event.
//
// Threads: construction, the operations, the limits and stop on any thread;
// the device-list and device-state events run on the event-loop thread.
// Locks: proxyMutex_ guards the map of servers; no signal is raised and no
// server is destroyed under it. writerMutex_ serialises starting and
// stopping the cache's writer (start runs on the loop, stop on the
// caller's thread); the two are never held together.
#ifndef NAS_CLIENT_STELVANECLIENT_H_
#define NAS_CLIENT_STELVANECLIENT_H_

#include <boost/signals2/signal.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/comm/CommClient.h"
#include "core/config/Configuration.h"

class Cache;
class ConfigurationImpl;
class HTTPClient;
class StelvaneProxy;

class StelvaneClient : public CommClient {
 public:
  enum LoginStatus {
    LOGIN_OK = 0,
    LOGIN_REFUSED = 1,
    LOGIN_NO_ANSWER = 2,
    LOGIN_NO_LOGGED_IN = 3,
    LOGIN_UNEXPECTED = 4,
  };
  enum RegisterUserStatus {
    REGISTER_OK = 0,
    REGISTER_FAILED = 1,
    REGISTER_NO_ANSWER = 2,
    REGISTER_USERNAME_INVALID = 3,
    REGISTER_USERNAME_TAKEN = 4,
    REGISTER_EMAIL_INVALID = 5,
    REGISTER_EMAIL_TAKEN = 6,
    REGISTER_PASSWORD_INVALID = 7,
    REGISTER_FIRSTNAME_INVALID = 8,
    REGISTER_LASTNAME_INVALID = 9,
    REGISTER_UNEXPECTED = 10,
  };

  using ResultSignal = boost::signals2::signal<void(int, std::string)>;
  using DeviceStateSignal = boost::signals2::signal<void(int, std::shared_ptr<LanDevice>)>;
  using ReadySignal = boost::signals2::signal<void(bool)>;

  // Builds the client and connects it to its configuration and its own
  // base's signals. Raises what the construction raises: an unregistered
  // name, no runtime object, a cache whose database cannot be opened.
  static std::shared_ptr<StelvaneClient> create(const std::string& baseUrl, const std::string& tunnelKind,
                                                const std::string& cacheDir, const std::string& cacheDbPath);
  ~StelvaneClient() override;

  // The back ends (registered here) and the cache; cacheDbPath is the
  // database file's path.
  static std::shared_ptr<Cache> createCache(const std::string& cacheDir, const std::string& cacheDbPath);

  // Starts the cache's writer, then the tunnels.
  void start() override;
  // Drops the servers (not ready first), stops the writer, closes the tunnels.
  void stop() override;

  void requestLanDevices(const std::string& sessionId);
  Configuration::LanDeviceMap getLanDevices() const;
  std::shared_ptr<StelvaneProxy> getProxy(int id) const;
  std::shared_ptr<Cache> getCache() const { return cache_; }
  const std::string& getBaseUrl() const { return baseUrl_; }

  void setMaxCacheDiskSpace(int64_t bytes);
  void setMaxMemory(int64_t bytes);

  void activateLanDevice(const std::string& code);
  void removeLanDevice(uint32_t gatewayClientId);
  void unshareLanDevice(int id, const std::string& email);
  void showActivationCode();

  void login(const std::string& username, const std::string& password, bool rememberMe);
  void loginWithCookie(const std::string& cookie);
  void registerUser(const std::string& firstname, const std::string& lastname, const std::string& email,
                    const std::string& password);

  ResultSignal loginResult;
  ResultSignal registerResult;
  DeviceStateSignal deviceState;
  ReadySignal configurationReady;

 private:
  struct Passkey {};

 public:
  StelvaneClient(Passkey, std::shared_ptr<ConfigurationImpl> configuration, const std::string& baseUrl,
                 const std::string& tunnelKind, const std::string& cacheDir, const std::string& cacheDbPath);

 private:
  using Reply = std::function<void(std::shared_ptr<HTTPClient>)>;

  void connectSignals();
  // Ends the cache's exchanges in flight on the loop thread and waits: they
  // hold the communication client, which must go with the stop.
  void abandonCacheQueries();
  void onConfigurationReady(bool ok);
  // Brings the servers up to date with the device list; the devices to
  // report with state 0 (new ones whose gateway is off line, served ones
  // whose new record's gateway has no tunnel, then gone ones).
  std::vector<std::shared_ptr<LanDevice>> updateProxies();
  void onLanDeviceStateChanged(const std::shared_ptr<LanDevice>& device);
  // Whether the device's gateway has an established tunnel (state 1).
  static bool tunnelServes(const LanDevice& device);
  void onDeviceOperationResult(int status);
  void onLoginReply(const std::shared_ptr<HTTPClient>& client);
  void onCookieLoginReply(const std::string& cookie, const std::shared_ptr<HTTPClient>& client);
  void onRegisterReply(const std::string& email, const std::shared_ptr<HTTPClient>& client);
  void acceptLogin(const std::string& sessionId, const std::string& cookie);
  // POSTs body (compact JSON and a line feed) to base URL + path; a request
  // that cannot be made reaches reply as a failed exchange, on the loop.
  void post(const std::string& path, const std::string& body, Reply reply);

  std::shared_ptr<ConfigurationImpl> config_;
  std::vector<boost::signals2::connection> connections_;

  // A server and the device record it was made for.
  struct Served {
    std::shared_ptr<StelvaneProxy> proxy;
    std::shared_ptr<LanDevice> device;
  };

  mutable std::mutex proxyMutex_;
  std::map<int, Served> proxies_;
  bool stopped_ = false;  // guarded by proxyMutex_

  std::mutex writerMutex_;
  bool writerStopped_ = false;  // guarded by writerMutex_

  std::atomic<bool> loginPending_{false};
  const std::string baseUrl_;
  mutable std::mutex cookieMutex_;
  std::string cookie_;
  std::shared_ptr<Cache> cache_;
};

#endif  // NAS_CLIENT_STELVANECLIENT_H_
