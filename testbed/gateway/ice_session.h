// One ICE session of the simulated gateway: made for one candidate search,
// it reads the client's candidate text, runs our own agent (controlled,
// full mode, Google compatibility, one stream of one component, gathering on
// loopback only), answers its own text, and carries the tunnel's datagrams
// (datagram_endpoint.h) over the selected pair, with a network namespace,
// TUN device and stream splicer of its own.
//
// It ends on a close notice (sent or received), on silence (nothing
// received for silenceMs once ready; before, for the longer of that and the
// client's 60-s set-up bound), when its component fails, or when its owner
// ends it; then its owner frees it, which frees the endpoint, the namespace
// and the agent with its sockets.
//
// Invariants: the agent's user data is this session until the destructor;
// every callback runs on the loop thread; end() only marks and tells the
// owner, so a session is never freed inside one of its own callbacks.
#ifndef TESTBED_GATEWAY_ICE_SESSION_H_
#define TESTBED_GATEWAY_ICE_SESSION_H_

#include <event2/event.h>
#include <json/value.h>
#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tarnwick/agent.h"
#include "datagram_gateway.h"
#include "forward_server.h"
#include "ice_link.h"

namespace gateway {

struct IceSettings {
  bool prune = false;        // the gateway writes "a:1" and prunes on nomination
  bool relayedOnly = false;  // only datagrams from the client's relayed candidates
  int silenceMs = 60000;
  std::string localAddress = "127.0.0.1";
  DatagramConfig datagram;   // keyPresent, port range, device type, keep-alives

  // The launcher's "ice" object; false and *error for bad members.
  bool read(const Json::Value& v, std::string* error);
};

class IceSession {
 public:
  // ok false: no text to answer (the session has ended).
  using Answer = std::function<void(bool ok, const std::string& text)>;
  using Ended = std::function<void()>;

  IceSession(event_base* base, GMainContext* context, uint64_t id, const IceSettings& settings,
             const GatewayConfig& gateway, ForwardServer& server, Ended ended);
  ~IceSession();
  IceSession(const IceSession&) = delete;
  IceSession& operator=(const IceSession&) = delete;

  // Reads the client's text, makes the namespace, the endpoint and the agent
  // and starts gathering; the answer follows once gathering is done. False
  // and *error for an unreadable text or what cannot be made.
  bool start(const std::string& clientText, Answer answer, std::string* error);
  void end(const std::string& reason);
  bool ended() const { return !endReason_.empty(); }
  // start() failed because the client's text could not be read.
  bool unreadable() const { return unreadable_; }
  void resetCounters();
  uint64_t id() const { return id_; }
  Json::Value describe() const;
  // Endpoint knobs (datagram_endpoint.h), and "relayedOnly".
  bool applyKnobs(const Json::Value& knobs, std::string* error);

  // The agent's events (its handlers, set by start) and data.
  void gatheringDone();
  void stateChanged(unsigned state);
  void selectedPair();
  void received(const char* bytes, size_t length);

 private:
  static void onSilenceTick(evutil_socket_t, short, void* self);
  bool setRelayedOnly(bool on);
  std::vector<int> hostSockets() const;
  std::string localText() const;

  event_base* base_;
  GMainContext* context_;
  uint64_t id_;
  IceSettings settings_;
  const GatewayConfig& gateway_;
  ForwardServer& server_;
  Ended ended_;
  Answer answer_;
  TarnAgent* agent_ = nullptr;
  unsigned stream_ = 0;
  IceLink* link_ = nullptr;  // owned by the endpoint
  std::unique_ptr<DatagramGateway> datagram_;
  GSList* remote_ = nullptr;  // the client's candidates until gathering is done
  std::vector<sockaddr_in> relayedSources_;
  event* silence_ = nullptr;
  std::chrono::steady_clock::time_point lastHeard_;
  std::string endReason_;
  std::string clientText_, gatewayText_;
  bool unreadable_ = false;
  bool ready_ = false;
  bool clientKey_ = false, clientPrune_ = false, relayedOnly_ = false, relayed_ = false;
  unsigned state_ = 0;
  std::string selectedLocal_, selectedRemote_;
  uint64_t dropsBefore_ = 0;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_ICE_SESSION_H_
