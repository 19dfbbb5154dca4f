// Tunnel: a route by which HTTP requests reach the devices behind one
// gateway. The base holds the configuration, the gateway client and a weak
// reference to the event handler, and verifies the tunnel: a freshly opened
// tunnel counts as established only after "/verify" on the gateway answered
// a complete 2xx (at once for gateways before 3.0), and is checked again
// every LongIntervals::verifySeconds() until it is closed. Any other outcome
// of a verification is reason 8 followed by close.
//
// The HTTP layer knows a tunnel as its HTTPRoute (send, sessionFinished,
// newConnection); the communication client
// makes tunnels by name (TunnelRegistry), calls connect and close, and hears
// onTunnelEstablished / onTunnelFailed.
//
// Invariants:
// - A closed tunnel stays closed: it raises no further event, starts no
//   verification and no timer, and refuses new sessions. Replies and timer
//   expiries that arrive after close are dropped.
// - The verify timer and the verification in flight hold the tunnel; close
//   stops the one and cancels the other, so nothing keeps a closed tunnel.
// - The event handler is called with no lock of the tunnel held.
//
// Threads: connect, verify and the replies run on the event-loop thread;
// close, send and the getters may be called from any thread. mutex_ guards
// the verify timer, the verification in flight and the closed flag; it is
// never held while a timer is stopped, a client cancelled or the handler
// called (a timer's stop waits for its running callable).
#ifndef CORE_TUNNEL_TUNNEL_H_
#define CORE_TUNNEL_TUNNEL_H_

#include <memory>
#include <mutex>
#include <string>

#include "core/config/GatewayClient.h"
#include "core/http/HTTPRoute.h"

class Configuration;
class HTTPClient;
class Timer;
class TunnelEventHandler;

class Tunnel : public HTTPRoute, public std::enable_shared_from_this<Tunnel> {
 public:
  // The reason of onTunnelFailed when a first or periodic verification failed.
  static constexpr int kReasonVerificationFailed = 8;
  // The failure of the exchanges abortSessions ends.
  static constexpr const char* kSessionsAborted = "tunnel closed";

  Tunnel(std::shared_ptr<Configuration> configuration, std::shared_ptr<GatewayClient> gatewayClient,
         std::shared_ptr<TunnelEventHandler> eventHandler);
  Tunnel(const Tunnel&) = delete;
  Tunnel& operator=(const Tunnel&) = delete;

  // HTTPRoute: each kind starts its sessions and takes their transports back.
  std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                    std::shared_ptr<HTTPCallback> callback) override = 0;
  void sessionFinished(std::shared_ptr<HTTPSession> session) override = 0;
  // HTTPRoute: a connection of the scheme's kind made with this tunnel.
  std::shared_ptr<Connection> newConnection(const std::string& scheme) override;

  ~Tunnel() override;

  // Opens the tunnel; the base does nothing.
  virtual void connect();
  // Stops the re-verification and cancels a verification in flight; kinds
  // extend it.
  virtual void close();
  // The registered key of the kind ("TunnelViaRelay").
  virtual std::string name() const = 0;
  // The short text reported to the user and the service ("RELAY").
  virtual std::string reportingName() const = 0;
  // Handler of a periodic verification's reply.
  virtual void verifyResult(std::shared_ptr<HTTPClient> client);
  // Ends the exchanges still running through the tunnel now, each with the
  // failure "tunnel closed" (its owner is going); close leaves them to end.
  // The base has none.
  virtual void abortSessions() {}

  // Starts the first verification (event-loop thread).
  void verify();
  void onVerifyReply(std::shared_ptr<HTTPClient> client);
  // Sends one periodic verification; the verify timer calls it.
  void reverify();

  bool isClosed() const;
  std::shared_ptr<Configuration> getConfiguration() const { return configuration_; }
  std::shared_ptr<GatewayClient> getGatewayClient() const { return gatewayClient_; }

  // "4080" for gateways up to 3.4, else "4848".
  static std::string verifyPort(const GatewayClient::Version& version);
  // GET http://127.0.0.1:<port>/verify, device 0, cookie DST_PORT=<port>.
  static std::shared_ptr<HTTPRequest> makeVerifyRequest(const GatewayClient::Version& version);

 protected:
  // The event handler while it still exists.
  std::shared_ptr<TunnelEventHandler> eventHandler() const { return eventHandler_.lock(); }

 private:
  using ReplyHandler = void (Tunnel::*)(std::shared_ptr<HTTPClient>);

  void sendVerification(ReplyHandler handler);
  // Reports reason 8 to the handler (when it is still there), then closes.
  void failVerification();
  // Takes the finished verification out of the in-flight slot.
  void verificationDone(const std::shared_ptr<HTTPClient>& client);

  const std::shared_ptr<Configuration> configuration_;
  const std::shared_ptr<GatewayClient> gatewayClient_;
  const std::weak_ptr<TunnelEventHandler> eventHandler_;

  mutable std::mutex mutex_;
  std::shared_ptr<Timer> verifyTimer_;
  std::shared_ptr<HTTPClient> verifying_;  // the verification in flight
  bool closed_ = false;
};

#endif  // CORE_TUNNEL_TUNNEL_H_
