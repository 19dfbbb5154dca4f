// Candidate gathering and discovery: host candidates on the local addresses,
// server-reflexive candidates learned from a STUN server, the local and
// remote peer-reflexive candidates that checks reveal, and the priorities,
// foundations and credentials of local candidates.
//
// A discovery item goes unsent -> in flight -> done; done items stay in the
// agent's list until a tick finds nothing running, frees them all and
// declares gathering finished. Everything runs under the agent lock.
#ifndef TARNWICK_AGENT_DISCOVERY_H_
#define TARNWICK_AGENT_DISCOVERY_H_

#include <cstdint>

#include "agent/agent_priv.h"

// Room for relay requests and the error answers kept to retry them (REALM,
// NONCE, long usernames and SOFTWARE do not fit 128 bytes).
#define TARN_RELAY_BUFFER_LEN 1024

typedef struct {
  TarnAgent* agent;
  TarnCandidateType type;
  TarnSocket* socket;
  TarnAddress server;
  uint64_t next_tick_ms;
  bool pending;
  bool done;
  TurnServer* turn;  // relayed items: the component's relay record
  Stream* stream;
  Component* component;
  StunAgent stun_agent;
  StunTimer timer;
  StunMessage stun_message;
  uint8_t stun_buffer[TARN_RELAY_BUFFER_LEN];
  // The relay's last error answer asking for REALM and NONCE.
  bool has_error;
  StunMessage error_response;
  uint8_t error_buffer[TARN_RELAY_BUFFER_LEN];
} CandidateDiscovery;

// Milliseconds of the monotonic clock.
uint64_t tarn_monotonic_ms(void);

// Dotted addresses of the IPv4 interfaces that are up, one per interface
// (aliases count as their interface); free with g_free and g_slist_free.
GSList* tarn_interfaces_get_local_ips(void);

// The STUN server's address and port; FALSE when none is set or it does
// not parse.
bool discovery_stun_server_address(TarnAgent* agent, TarnAddress* server);

uint32_t discovery_candidate_priority(TarnAgent* agent, TarnCandidateType type,
                                      unsigned int component_id);

TarnCandidate* discovery_add_local_host_candidate(TarnAgent* agent, unsigned int stream_id,
                                                  unsigned int component_id,
                                                  const TarnAddress* address);
TarnCandidate* discovery_add_server_reflexive_candidate(TarnAgent* agent, unsigned int stream_id,
                                                        unsigned int component_id,
                                                        const TarnAddress* address,
                                                        TarnSocket* base_socket);
// The relayed candidate on a relay's allocation: a TURN socket on
// base_socket (the connection to the relay) for the relayed address.
TarnCandidate* discovery_add_relay_candidate(TarnAgent* agent, unsigned int stream_id,
                                             unsigned int component_id,
                                             const TarnAddress* address,
                                             TarnSocket* base_socket, TurnServer* turn);
// From a check response whose mapped address is no known local address.
TarnCandidate* discovery_add_peer_reflexive_candidate(TarnAgent* agent, unsigned int stream_id,
                                                      unsigned int component_id,
                                                      const TarnAddress* address,
                                                      TarnSocket* base_socket,
                                                      TarnCandidate* local,
                                                      TarnCandidate* remote);
// From a check request of an unknown source; priority 0 means "by type".
TarnCandidate* discovery_learn_remote_peer_reflexive_candidate(
    TarnAgent* agent, Stream* stream, Component* component, uint32_t priority,
    const TarnAddress* remote_address, TarnSocket* local_socket, TarnCandidate* local,
    TarnCandidate* remote);

void discovery_schedule(TarnAgent* agent);
// Adds the stream's host candidates and its server-reflexive and relay
// discoveries, then schedules them (or declares gathering done when there
// are none); FALSE, with gathering failed, when a host candidate could not
// be made.
bool discovery_gather_candidates(TarnAgent* agent, Stream* stream);
// Frees every item and stops the discovery timer.
void discovery_free(TarnAgent* agent);
// Frees the items of one stream (stopping the timer when none remain).
void discovery_prune_stream(TarnAgent* agent, unsigned int stream_id);

// Validates an inbound message with the STUN agents of the stream's
// discovery items on this socket; the first status other than "unmatched
// response" is returned (and the item's agent stored in *item).
StunValidationStatus discovery_validate(TarnAgent* agent, Stream* stream, Component* component,
                                        TarnSocket* socket, StunMessage* msg, const uint8_t* buf,
                                        size_t len, CandidateDiscovery** item);
// Processes a response matched to a discovery item; TRUE when it matched.
bool discovery_handle_response(TarnAgent* agent, StunMessage* msg);

#endif  // TARNWICK_AGENT_DISCOVERY_H_
