// CommClient: the communication client, base of both applications'
// clients. Once the configuration has loaded it keeps one working tunnel to
// every gateway client, tells its listeners which gateways and devices are
// reachable through which tunnel, sends device requests through those
// tunnels (sendToLanDevice) and performs the account operations.
//
// Tunnels per gateway client: kinds are tried in the order forward, relay,
// ICE, ICE once more (a gateway without a usable forward starts at the
// relay); a kind that cannot be made (not registered, or a relay or forward
// without an address) counts as a failed attempt and is never connected. Beside a serving relay an ICE attempt runs; in the storage
// profile a failed one is repeated every LongIntervals::iceRetrySeconds().
// A gateway off line, or whose every kind failed, is reloaded from the
// service every LongIntervals::retrySeconds() and tried again from its first
// kind when the service shows it "CONNECTED"; a configuration that cannot
// be loaded is loaded again every LongIntervals::reloadSeconds(). The
// service hears the ICE status ("icestatus") when a tunnel other than the
// relay serves and once at a gateway's first give-up; an ICE tunnel's
// report names its selected pair.
//
// When a load replaces a gateway's record with one that differs (a new
// forward, version or relay data), the next ready signal closes the old
// record's tunnel and attempt (its devices hear lanDeviceTunnelChanged as
// at a failure) and tries the new record from its first kind. A device
// that the configuration adds behind a gateway whose tunnel serves hears
// lanDeviceChanged (and localDeviceConnected when local) and
// lanDeviceTunnelChanged on a later pass of the loop, after the ready
// signal that lists it, while that tunnel still serves it.
//
// The configuration's profile decides what differs: the camera profile
// raises no localDeviceConnected, does not repeat a failed ICE attempt
// beside a relay (it follows the order of kinds), and after an established
// tunnel fails continues with the kind after the failed one; the storage
// profile starts again from the first kind.
//
// Invariants:
// - At most one attempt (pending tunnel) per gateway; a replaced attempt is
//   closed. Events of a tunnel that is neither the record's tunnel nor the
//   gateway's pending one only close that tunnel.
// - After stop every tunnel of the records and of the pending map is
//   closed (also of gateways that left the configuration) and the
//   exchanges still running through them end with "tunnel closed", every
//   timer is stopped, and no later timer, reply or configuration signal
//   starts anything until start is called again. A tunnel replaced while
//   the client runs is closed only: its running exchanges finish.
// - Signals are raised, tunnels closed and timers armed only after the
//   tunnel lock is released, in the order the rules give, so a listener may
//   call back into the client or wait for another thread.
//
// Account operations: each sends one request with the configuration's
// session id as the JSESSIONID cookie, in non-streaming mode without a
// timeout of its own (the HTTP client's default watchdog), and raises
// exactly one signal with one value of the operation's enumeration when
// the exchange ends, on the event-loop thread:
//   - a transport failure or time-out: the failure value (4, 3, 7);
//   - an answer whose status code is not "200": the catch-all (12, 3, 7);
//   - a "200" answer that did not arrive complete: the catch-all, so no
//     caller waits for ever;
//   - otherwise the body's "status" (and "cameraActivationStatus") mapped
//     by the tables; a body that is not JSON gives the catch-all.
// A request that cannot even be made (a URL the HTTP request refuses) is
// a failure too, raised on the event-loop thread.
//
// Threads: start, stop, sendToLanDevice and the operations may be called
// from any thread; tunnel events, configuration signals and timers arrive
// on the event-loop thread, where the signals are raised. Lock order:
// tunnelLock_ before stateLock_; the configuration's own lock may be taken
// under tunnelLock_ (it never calls out while holding it). Make it with
// make_shared: tunnels, timers and requests refer back to it.
#ifndef CORE_COMM_COMMCLIENT_H_
#define CORE_COMM_COMMCLIENT_H_

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/tunnel/TunnelEventHandler.h"

class Configuration;
class GatewayClient;
class GatewayClientTunnel;
class HTTPClient;
class HTTPRequest;
class LanDevice;
class Timer;
class Tunnel;

class CommClient : public TunnelEventHandler, public std::enable_shared_from_this<CommClient> {
 public:
  enum LanDeviceActivationStatus {
    ACTIVATION_OK = 0,
    ACTIVATION_ALREADY_ACTIVATED = 1,
    ACTIVATION_NOT_CONNECTED = 2,
    ACTIVATION_INCORRECT_CODE = 3,
    ACTIVATION_ERROR = 4,
    ACTIVATION_MANUAL = 5,
    ACTIVATION_NOT_SUPPORTED = 6,
    ACTIVATION_ANOTHER_ACCOUNT_ASSIGNED = 7,
    ACTIVATION_REACHED_MAX_DEVICE_COUNT = 8,
    ACTIVATION_NO_ANSWER = 9,
    ACTIVATION_NO_ACCESS = 10,
    ACTIVATION_OUTSIDE_DEVICE_LOCAL_NETWORK = 11,
    ACTIVATION_UNKNOWN = 12,
  };
  enum GatewayClientRemoveStatus {
    REMOVE_OK = 0,
    REMOVE_FAILED = 1,
    REMOVE_ERROR = 2,
    REMOVE_UNKNOWN = 3,
  };
  enum LanDeviceUnshareStatus {
    UNSHARE_SUCCESS = 0,
    UNSHARE_DEVICE_ID_UNDEFINED = 1,
    UNSHARE_EMAIL_UNDEFINED = 2,
    UNSHARE_DEVICE_NOT_FOUND = 3,
    UNSHARE_DEVICE_NOT_SHARED = 4,
    UNSHARE_EMAIL_PROBLEM = 5,
    UNSHARE_ERRO = 6,
    UNSHARE_UNKNOWN = 7,
  };

  using GatewayClientSignal = boost::signals2::signal<void(std::shared_ptr<GatewayClient>)>;
  using LanDeviceSignal = boost::signals2::signal<void(std::shared_ptr<LanDevice>)>;
  using LanDeviceTunnelSignal = boost::signals2::signal<void(uint32_t, std::shared_ptr<Tunnel>)>;
  using LocalDeviceSignal = boost::signals2::signal<void()>;
  using ActivationSignal = boost::signals2::signal<void(LanDeviceActivationStatus)>;
  using RemoveSignal = boost::signals2::signal<void(GatewayClientRemoveStatus)>;
  using UnshareSignal = boost::signals2::signal<void(LanDeviceUnshareStatus)>;

  static const char* const kForward;  // "TunnelViaForward"
  static const char* const kRelay;    // "TunnelViaRelay"
  static const char* const kIce;      // "TunnelViaICE"

  // Connects to the configuration's ready, reloaded, removed and
  // device-added signals.
  explicit CommClient(std::shared_ptr<Configuration> configuration);
  // Disconnects, then closes what is still open.
  ~CommClient() override;
  CommClient(const CommClient&) = delete;
  CommClient& operator=(const CommClient&) = delete;

  // Tunnel events (event-loop thread).
  void onTunnelFailed(std::shared_ptr<Tunnel> tunnel, int reason) override;
  void onTunnelEstablished(std::shared_ptr<Tunnel> tunnel) override;

  // First call: a record and a first attempt for every gateway client of
  // the configuration. Later calls: only for gateway clients that have
  // neither a tunnel nor an attempt. Derived clients call it from theirs.
  virtual void start();
  virtual void stop();
  bool isStarted() const;
  // Loads the configuration again with its session id and device class.
  void reloadConfiguration();
  void startLanDiscovery();

  // Sends request through the established tunnel of its device's gateway
  // (30-second watchdog) and returns the client; an empty pointer, with
  // nothing sent, while the client is stopped, the device or its gateway is
  // unknown, no tunnel is established, or that tunnel refuses sessions.
  std::shared_ptr<HTTPClient> sendToLanDevice(std::shared_ptr<HTTPRequest> request,
                                              std::function<void(std::shared_ptr<HTTPClient>)> completion,
                                              bool streaming);

  // The established tunnel and the attempt of a gateway client (empty when
  // none), for the application clients and the tests.
  std::shared_ptr<Tunnel> getTunnel(uint32_t gatewayClientId) const;
  std::shared_ptr<Tunnel> getPendingTunnel(uint32_t gatewayClientId) const;

  std::shared_ptr<Configuration> getConfiguration() const { return configuration_; }

  // GET baseUrl + "/kv/ld/activate?code=" + the code percent-encoded.
  void activateLanDevice(const std::string& baseUrl, const std::string& code);
  // POST (no body) baseUrl + "/kv/ld/unshare?lanDeviceId=" + id + "&email="
  // + the address percent-encoded.
  void unshareLanDevice(const std::string& baseUrl, int lanDeviceId, const std::string& email);
  // DELETE baseUrl + "/kv/gc/" + id.
  void removeGatewayClient(const std::string& baseUrl, uint32_t gatewayClientId);

  // The status tables, for the reply handlers and the tests.
  static LanDeviceActivationStatus activationStatusOf(const std::string& status,
                                                      const std::string& cameraActivationStatus);
  static GatewayClientRemoveStatus removeStatusOf(const std::string& status);
  static LanDeviceUnshareStatus unshareStatusOf(const std::string& status);

  GatewayClientSignal gatewayClientChanged;
  LanDeviceSignal lanDeviceChanged;
  ActivationSignal activationResult;
  RemoveSignal removeResult;
  LanDeviceTunnelSignal lanDeviceTunnelChanged;
  UnshareSignal unshareResult;
  LocalDeviceSignal localDeviceConnected;

 protected:
  void onConfigurationReady(bool ok);
  void onGatewayClientReloaded(uint32_t id);
  void onGatewayClientRemoved(uint32_t id);
  void onLanDeviceAdded(const std::shared_ptr<LanDevice>& device);

  virtual void onActivateReply(std::shared_ptr<HTTPClient> client);
  virtual void onRemoveGatewayClientReply(std::shared_ptr<HTTPClient> client);
  virtual void onUnshareReply(std::shared_ptr<HTTPClient> client);

  std::shared_ptr<Configuration> configuration_;
  // Registry name of the first kind; a derived client may set "TunnelViaRelay"
  // or "TunnelViaICE" before it starts.
  std::string firstTunnelKind;

 private:
  struct Anchor;
  using Record = std::shared_ptr<GatewayClientTunnel>;
  // Work that waits until the tunnel lock is released.
  using Deferred = std::vector<std::function<void()>>;

  static void runDeferred(Deferred* deferred);
  template <class Fn>
  void connectSlot(boost::signals2::connection* slot, Fn fn);

  Record findLocked(uint32_t id) const;
  std::string startKind(const GatewayClient& gc) const;
  std::string nextTunnelKind(GatewayClient& gc, const std::string& kindInQuestion) const;
  void startTunnel(const Record& record, const std::shared_ptr<GatewayClient>& gc, Deferred* d);
  bool createTunnel(const std::shared_ptr<GatewayClient>& gc, const std::string& kind, Deferred* d);
  // Tries kind and the kinds after it until one can be made; gives up after
  // the last.
  void attemptFrom(const Record& record, const std::shared_ptr<GatewayClient>& gc, std::string kind,
                   const std::shared_ptr<Tunnel>& failed, int reason, Deferred* d);
  void handleFailure(const Record& record, const std::shared_ptr<Tunnel>& tunnel, int reason, bool established,
                     Deferred* d);
  void giveUp(const Record& record, const std::shared_ptr<GatewayClient>& gc, const std::string& lastKind,
              const std::shared_ptr<Tunnel>& failed, int reason, Deferred* d);
  void scheduleIceRetry(const Record& record, Deferred* d);
  void scheduleReconnect(uint32_t id, Deferred* d);
  // Arms timer once (after the lock is released) to call expiry(id).
  void armOnce(const std::shared_ptr<Timer>& timer, float seconds, void (CommClient::*expiry)(uint32_t), uint32_t id,
               Deferred* d);
  void startMissingTunnelsLocked(Deferred* d);
  // Closes the tunnel and the attempt of a record the configuration
  // replaced by successor, and stops its timers.
  void retireLocked(const Record& record, const std::shared_ptr<GatewayClient>& successor, Deferred* d);
  // Raises the signals of an established tunnel for a device that joined
  // its gateway, when it still has and serves it.
  void announceAddedDevice(const std::shared_ptr<LanDevice>& device);
  void reportIceStatus(const std::shared_ptr<Tunnel>& tunnel, bool ok, Deferred* d);
  void raiseDeviceTunnel(const std::shared_ptr<GatewayClient>& gc, const std::shared_ptr<Tunnel>& tunnel, Deferred* d);
  void onRetryTimer(uint32_t id);
  void onIceRetryTimer(uint32_t id);
  // Empties the maps and the reload timer, then closes and stops them.
  void closeAll();

  enum class Outcome { kFailed, kCatchAll, kBody };
  // What the exchange gave; for kBody the texts of the body too.
  static Outcome readReply(const std::shared_ptr<HTTPClient>& client, std::string* status,
                           std::string* cameraActivationStatus);
  void sendAccountRequest(const std::string& method, const std::string& url,
                          void (CommClient::*handler)(std::shared_ptr<HTTPClient>));

  const bool cameraProfile_;
  std::shared_ptr<Anchor> anchor_;
  boost::signals2::connection readyConnection_;
  boost::signals2::connection reloadedConnection_;
  boost::signals2::connection removedConnection_;
  boost::signals2::connection addedConnection_;

  mutable std::recursive_mutex tunnelLock_;
  std::map<uint32_t, Record> gatewayClientTunnels_;
  std::map<uint32_t, std::shared_ptr<Tunnel>> pendingTunnels_;
  std::shared_ptr<Timer> reloadTimer_;

  mutable std::mutex stateLock_;
  bool started_ = false;
  bool stopped_ = false;  // stop ran and start has not since
};

#endif  // CORE_COMM_COMMCLIENT_H_
