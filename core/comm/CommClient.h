// CommClient: the communication client. This first
// shape holds the account operations (activating a device by
// its code, ending the sharing of a device, removing a gateway client) and
// their result signals; the tunnels per gateway client, start/stop and
// sendToLanDevice join it later. The applications' clients derive from it.
//
// Each operation sends one request with the configuration's session id as
// the JSESSIONID cookie, in non-streaming mode without a timeout of its own
// (the HTTP client's default watchdog), and raises exactly one signal with
// one value of the operation's enumeration when the exchange ends, on the
// event-loop thread:
//   - a transport failure or time-out: the failure value (4, 3, 7);
//   - an answer whose status code is not "200": the catch-all (12, 3, 7);
//   - a "200" answer that did not arrive complete: the catch-all, so no
//     caller waits for ever;
//   - otherwise the body's "status" (and "cameraActivationStatus") mapped
//     by the tables; a body that is not JSON gives the catch-all.
// A request that cannot even be made (a URL the HTTP request refuses) is
// a failure too, raised on the event-loop thread.
//
// Threads: the operations may be called from any thread. Make it with
// make_shared: requests in flight hold it.
#ifndef CORE_COMM_COMMCLIENT_H_
#define CORE_COMM_COMMCLIENT_H_

#include <boost/signals2/signal.hpp>

#include <cstdint>
#include <memory>
#include <string>

class Configuration;
class HTTPClient;

class CommClient : public std::enable_shared_from_this<CommClient> {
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

  using ActivationSignal = boost::signals2::signal<void(LanDeviceActivationStatus)>;
  using RemoveSignal = boost::signals2::signal<void(GatewayClientRemoveStatus)>;
  using UnshareSignal = boost::signals2::signal<void(LanDeviceUnshareStatus)>;

  explicit CommClient(std::shared_ptr<Configuration> configuration);
  virtual ~CommClient();
  CommClient(const CommClient&) = delete;
  CommClient& operator=(const CommClient&) = delete;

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

  ActivationSignal activationResult;
  RemoveSignal removeResult;
  UnshareSignal unshareResult;

 protected:
  virtual void onActivateReply(std::shared_ptr<HTTPClient> client);
  virtual void onRemoveGatewayClientReply(std::shared_ptr<HTTPClient> client);
  virtual void onUnshareReply(std::shared_ptr<HTTPClient> client);

  std::shared_ptr<Configuration> configuration_;

 private:
  enum class Outcome { kFailed, kCatchAll, kBody };
  // What the exchange gave; for kBody the texts of the body too.
  static Outcome readReply(const std::shared_ptr<HTTPClient>& client, std::string* status,
                           std::string* cameraActivationStatus);
  void sendAccountRequest(const std::string& method, const std::string& url,
                          void (CommClient::*handler)(std::shared_ptr<HTTPClient>));
};

#endif  // CORE_COMM_COMMCLIENT_H_
