// The simulated gateway's ICE side: the offer listener through which the
// service's candidate search reaches it, and its ICE sessions
// (ice_session.h), one per offer, side by side.
//   POST /ice/offer   body: the client's candidate text
//     200 {"candidates": <gateway text>, "portRangeStart", "portRangeEnd",
//          "deviceType"} once the session's gathering is done
//     400 a text the gateway cannot read; 503 a session that could not start
//     or ended before it had its text
// Plain HTTP on 127.0.0.1, a port the system picks.
//
// Knobs: "relayedOnly" (bool), "silent" (bool: the sessions send nothing,
// keep-alives included, and still hear the client), and the endpoint's
// knobs; "impairment", "keepAliveMs", "relayedOnly" and "silent" hold for
// later sessions too.
// Stats: {"sessions": [oldest first, open ones and the last ended ones],
// "open": n, "pid": the process (its namespaces are "tbgw-<pid>-<n>")}.
//
// Invariants: a session is freed only from the reaping event, never inside
// its own callbacks (its agent's events reach it alone); at most
// kMaxSessions are open (a new one ends the oldest).
#ifndef TESTBED_GATEWAY_ICE_GATEWAY_H_
#define TESTBED_GATEWAY_ICE_GATEWAY_H_

#include <event2/event.h>
#include <event2/http.h>
#include <json/value.h>

#include <cstdint>
#include <deque>
#include <list>
#include <memory>
#include <string>

#include "forward_server.h"
#include "ice_session.h"
#include "tarnwick/mainloop/gmain.h"

namespace gateway {

class IceGateway {
 public:
  static const size_t kMaxSessions = 16;
  static const size_t kEndedKept = 64;

  IceGateway(event_base* base, GMainContext* context, const IceSettings& settings, const GatewayConfig& gateway,
             ForwardServer& server);
  ~IceGateway();
  IceGateway(const IceGateway&) = delete;
  IceGateway& operator=(const IceGateway&) = delete;

  bool open(std::string* error);
  int port() const { return port_; }
  Json::Value stats() const;
  // The counters of the newest session (zeros without one).
  Json::Value latestCounters() const;
  void resetStats();
  bool applyKnobs(const Json::Value& knobs, std::string* error);

 private:
  static void onOffer(evhttp_request* request, void* self);
  static void onReap(evutil_socket_t, short, void* self);
  void offer(evhttp_request* request);
  void reap();
  bool checkKnobs(const Json::Value& knobs, std::string* error);

  event_base* base_;
  GMainContext* context_;
  IceSettings settings_;
  const GatewayConfig& gateway_;
  ForwardServer& server_;
  evhttp* http_ = nullptr;
  int port_ = 0;
  event* reap_ = nullptr;
  uint64_t nextId_ = 0;
  std::list<std::unique_ptr<IceSession>> sessions_;
  std::deque<Json::Value> ended_;
  Json::Value lasting_{Json::objectValue};  // knobs every new session gets
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_ICE_GATEWAY_H_
