// The candidate search "/kv/ice/search/?gcId=<id>&candidates=<text>": the
// client's text (percent-decoded once, '+' kept) goes to the simulated
// gateway of gcId, whose offer listener answers with its own text, and the
// reply is
//   {"status":"OK","candidates":<gateway text>,"portRangeStart":N,
//    "portRangeEnd":M,"deviceType":T}
// or {"status":"FAILED"} when the gateway is unknown, refuses the text or
// does not answer within kWaitSeconds. A search without a known session is
// answered 401 like every account path.
//
// Where the gateways listen comes from the scenario's "_iceGateways"
// member, {"<gcId>": <port on 127.0.0.1>}, which the launcher writes.
// Invariants: every exchange with a gateway ends (answer, error or time-out)
// and its connection is freed after its callback has returned; exchanges
// still under way when the object goes are freed without answering.
#ifndef TESTBED_SERVICE_ICE_RENDEZVOUS_H_
#define TESTBED_SERVICE_ICE_RENDEZVOUS_H_

#include <event2/event.h>
#include <event2/http.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

#include "account.h"
#include "answer.h"

namespace service {

class IceRendezvous {
 public:
  using Done = std::function<void(const Answer& answer)>;
  static const int kWaitSeconds = 10;

  IceRendezvous(event_base* base, Account& account) : base_(base), account_(account) {}
  ~IceRendezvous();
  IceRendezvous(const IceRendezvous&) = delete;
  IceRendezvous& operator=(const IceRendezvous&) = delete;

  // Reads "_iceGateways" of a scenario text; a missing member leaves none.
  void load(const std::string& scenarioJson);
  // subPath below the base path.
  static bool isSearch(const std::string& subPath);
  // Answers through done, now or once the gateway has answered.
  void search(const Incoming& in, Done done);
  // {"status":"FAILED"}.
  static Answer failed();

 private:
  struct Exchange {
    IceRendezvous* owner;
    evhttp_connection* connection;
    Done done;
  };
  static void onReply(evhttp_request* request, void* exchange);
  void finish(Exchange* exchange, const Answer& answer);
  bool pending(const Exchange* exchange) const;
  void freeRetired();

  event_base* base_;
  Account& account_;
  std::map<uint32_t, int> gateways_;
  std::list<std::unique_ptr<Exchange>> exchanges_;
  // Connections of ended exchanges: libevent still uses one when its
  // callback returns, so they are freed at the next search or at the end.
  std::list<evhttp_connection*> retired_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_ICE_RENDEZVOUS_H_
