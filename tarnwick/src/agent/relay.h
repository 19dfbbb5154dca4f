// Relays of the agent: the connection to each relay server and its
// Allocate discovery item, the refresh item that keeps an allocation alive
// (released with a zero lifetime when the agent goes), and the unwrapping
// of packets that arrive from a relay server.
//
// A refresh item lives from the successful Allocate until a refresh fails
// or times out, or the agent is freed. Its refresh interval is the granted
// lifetime less 60 s, half the lifetime for lifetimes of 60 s or less, and
// a lifetime of 600 s when the relay states none. Everything runs under the
// agent lock on the loop thread.
#ifndef TARNWICK_AGENT_RELAY_H_
#define TARNWICK_AGENT_RELAY_H_

#include "agent/discovery.h"
#include "stun/usages/turn.h"

// Lifetime assumed when an Allocate answer carries none (seconds).
#define TARN_RELAY_DEFAULT_LIFETIME 600

typedef struct _CandidateRefresh CandidateRefresh;

// Milliseconds until an allocation of `lifetime` seconds is refreshed.
unsigned int relay_refresh_interval_ms(uint32_t lifetime);

StunUsageTurnCompatibility agent_to_turn_compatibility(TarnAgent* agent);

// Opens the connection to every relay server of the component (through the
// agent's proxy when one is set) and queues its Allocate discovery item.
// A relay whose connection cannot be opened is skipped.
void relay_add_discoveries(TarnAgent* agent, Stream* stream, Component* component,
                           TarnCandidate* host);
// Builds the item's Allocate request; its length or 0.
size_t relay_discovery_create_request(TarnAgent* agent, CandidateDiscovery* item);
// Processes the Allocate answer matched to a relayed discovery item.
void relay_discovery_handle_response(TarnAgent* agent, CandidateDiscovery* item, StunMessage* msg);

// Validates a message with the refresh items of the stream and component
// whose relay or TURN socket is this socket; see discovery_validate.
StunValidationStatus refresh_validate(TarnAgent* agent, Stream* stream, Component* component,
                                      TarnSocket* socket, StunMessage* msg, const uint8_t* buf,
                                      size_t len, bool* matched);
// Processes a refresh answer; TRUE when it matched an item.
bool refresh_handle_response(TarnAgent* agent, StunMessage* msg);
// Frees every refresh item, each releasing its allocation first.
void refresh_free(TarnAgent* agent);
// Frees the refresh items of one stream, releasing their allocations.
void refresh_prune_stream(TarnAgent* agent, unsigned int stream_id);

// A packet read on *socket from a relay server: the TURN socket of that
// server unwraps it into buf (in place). Returns the new length (0: nothing
// to deliver); *socket and *from become the TURN socket and the peer when
// the packet carried a peer's data. Packets from other sources are left.
int relay_unwrap(TarnAgent* agent, Component* component, TarnSocket** socket, TarnAddress* from,
                 char* buf, unsigned int buf_len, int len);

// Tells the TURN socket of a selected relayed candidate its peer.
void relay_selected_pair(TarnAgent* agent, unsigned int stream_id, unsigned int component_id);

#endif  // TARNWICK_AGENT_RELAY_H_
