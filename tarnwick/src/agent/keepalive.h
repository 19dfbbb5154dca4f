// Keep-alives: every keepalive interval each selected pair is refreshed (a
// binding indication; in Google mode a check that is retransmitted and
// fails the component when unanswered and no media came meanwhile), and
// host candidates of components not yet ready refresh their binding at the
// STUN server. At most one keep-alive request per selected pair is in
// flight: a new round forgets the previous one. Everything runs under the
// agent lock.
#ifndef TARNWICK_AGENT_KEEPALIVE_H_
#define TARNWICK_AGENT_KEEPALIVE_H_

#include "agent/agent_priv.h"

// One round now; stops the keep-alive timer when a keep-alive could not be
// built.
void keepalive_round(TarnAgent* agent);
// The keep-alive timer's callback (data is the agent).
bool keepalive_tick(void* data);
bool from_stun_server(TarnAgent* agent, const TarnAddress* from);
// TRUE when resp answers the component's keep-alive in flight.
bool handle_keepalive_response(TarnAgent* agent, Component* component, StunMessage* resp);

#endif  // TARNWICK_AGENT_KEEPALIVE_H_
