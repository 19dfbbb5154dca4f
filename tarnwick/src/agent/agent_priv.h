// Operations the agent's parts (gathering, checks, sockets) share: the
// process-wide agent lock, the deferred events, look-ups and the mapping of
// the agent's compatibility onto the STUN usages.
//
// Events raised while the lock is held are queued for the raising thread and
// delivered, in order, when that thread releases its outermost hold of the
// lock. So no event handler ever runs with the agent lock held.
#ifndef TARNWICK_AGENT_AGENT_PRIV_H_
#define TARNWICK_AGENT_AGENT_PRIV_H_

#include "tarnwick/agent.h"
#include "agent/stream.h"
#include "mainloop/source_stop.h"
#include "socket/agent_lock.h"
#include "tarnwick/stun/usages/ice.h"
#include "util/debug.h"

Stream* agent_find_stream(TarnAgent* agent, unsigned int stream_id);
bool agent_find_component(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                          Stream** stream, Component** component);

void agent_signal_component_state_change(TarnAgent* agent, unsigned int stream_id,
                                         unsigned int component_id, TarnComponentState state);
void agent_signal_gathering_done(TarnAgent* agent);
void agent_signal_initial_binding_request_received(TarnAgent* agent, Stream* stream);
void agent_signal_new_candidate(TarnAgent* agent, TarnCandidate* candidate);
void agent_signal_new_remote_candidate(TarnAgent* agent, TarnCandidate* candidate);
void agent_signal_new_selected_pair(TarnAgent* agent, unsigned int stream_id,
                                    unsigned int component_id, const char* local_foundation,
                                    const char* remote_foundation);
// Pairs missing remote candidates, then raises gathering-done when no
// discovery runs.
void agent_gathering_done(TarnAgent* agent);

uint64_t agent_candidate_pair_priority(TarnAgent* agent, TarnCandidate* local,
                                       TarnCandidate* remote);
// A timeout source attached to the agent's main context; the caller owns the
// returned reference.
GSource* agent_timeout_add_with_context(TarnAgent* agent, unsigned int interval_ms,
                                        bool (*function)(void* data), void* data);

// Writes the stream's ToS to a new socket; failures are only logged.
void agent_set_socket_tos(TarnAgent* agent, TarnSocket* sock, int tos);

StunUsageIceCompatibility agent_to_ice_compatibility(TarnAgent* agent);

bool tarn_agent_socket_recv_cb(GIOChannel* channel, GIOCondition condition, void* data);

// MSN and OC2007: candidate credentials are Base64 and checks carry them
// decoded.
bool agent_is_msn(TarnAgent* agent);
// Frees the STUN agent's slot of the message's request and clears the
// message (nothing when it is already clear).
void agent_forget_transaction(StunAgent* stun_agent, StunMessage* msg);

#endif  // TARNWICK_AGENT_AGENT_PRIV_H_
