// Component: one transport flow of a stream (its id counts from 1), with its
// local and remote candidates, sockets, socket watches, stored early checks,
// relay servers and selected pair. Users read the selected pair through
// tarn_agent_get_selected_pair.
//
// Lists own their elements: candidates, sockets, relay records, stored
// checks. selected_pair points at candidates of the component's own lists.
#ifndef TARNWICK_AGENT_COMPONENT_H_
#define TARNWICK_AGENT_COMPONENT_H_

#include <cstdint>

#include "tarnwick/agent.h"
#include "tarnwick/socket/socket.h"
#include "tarnwick/stun/stunmessage.h"
#include "stun/usages/timer.h"

// Largest number of checks stored before the peer's candidates are known.
#define TARN_MAX_INCOMING_CHECKS 128
#define TARN_STUN_BUFFER_LEN 128

typedef struct _Component Component;

// The keep-alive of a selected pair.
typedef struct {
  TarnAgent* agent;
  GSource* tick_source;
  unsigned int stream_id;
  unsigned int component_id;
  StunTimer timer;
  uint8_t stun_buffer[TARN_STUN_BUFFER_LEN];
  StunMessage stun_message;
} CandidatePairKeepalive;

typedef struct {
  TarnCandidate* local;
  TarnCandidate* remote;
  uint64_t priority;
  CandidatePairKeepalive keepalive;
} CandidatePair;

// A check that arrived before the peer's candidates were set.
typedef struct {
  TarnAddress from;
  TarnSocket* local_socket;
  uint32_t priority;
  bool use_candidate;
  uint8_t* username;
  uint16_t username_len;
} IncomingCheck;

// One IO watch of a component socket.
typedef struct {
  GIOChannel* channel;
  GSource* source;
  TarnAgent* agent;
  unsigned int stream_id;
  unsigned int component_id;
  TarnSocket* socket;
} IOCtx;

struct _Component {
  unsigned int id;
  TarnComponentState state;
  GSList* local_candidates;
  GSList* remote_candidates;
  GSList* sockets;
  GSList* io_sources;
  GSList* incoming_checks;
  GSList* turn_servers;
  CandidatePair selected_pair;
  // When better pairs still in progress stop holding readiness back; 0
  // while none does.
  uint64_t nomination_grace_end_ms;
  TarnCandidate* restart_candidate;
  TarnAgentRecvFunc recv_func;
  void* recv_data;
  GMainContext* context;
  unsigned int min_port;
  unsigned int max_port;
};

Component* component_new(unsigned int id);
// Frees candidates, sockets, watches, stored checks, relay records, the
// keep-alive timer and the context reference.
void component_free(Component* component);

TarnCandidate* component_find_remote_candidate(const Component* component,
                                               const TarnAddress* addr);
// Stops the selected pair's keep-alive timer and clears the selection.
void component_clear_selected_pair(Component* component);

// One IO watch per component socket on the component's context.
void component_attach_socket(TarnAgent* agent, unsigned int stream_id, Component* component,
                             TarnSocket* socket);
void component_detach_all_sockets(Component* component);
// Removes and frees one watch.
void component_detach_socket_source(Component* component, IOCtx* ctx);

void incoming_check_free(IncomingCheck* check);

#endif  // TARNWICK_AGENT_COMPONENT_H_
