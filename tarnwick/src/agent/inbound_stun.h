// The dispatcher of every STUN message received on a component socket:
// validates it against the stream's credentials, answers checks (with
// triggered checks, role conflicts and peer-reflexive candidates), routes
// responses to the checks, discovery, relay refreshes or keep-alives, and
// stores checks that arrive before the peer's candidates are known until
// they can be replayed. Everything runs under the agent lock.
#ifndef TARNWICK_AGENT_INBOUND_STUN_H_
#define TARNWICK_AGENT_INBOUND_STUN_H_

#include "agent/agent_priv.h"

// TRUE when the message was consumed by the checks, discovery or keep-alive.
bool conn_check_handle_inbound_stun(TarnAgent* agent, Stream* stream, Component* component,
                                    TarnSocket* socket, const TarnAddress* from, char* buf,
                                    unsigned int len);
// Replays checks stored before the remote candidates were known.
void conn_check_remote_candidates_set(TarnAgent* agent);

#endif  // TARNWICK_AGENT_INBOUND_STUN_H_
