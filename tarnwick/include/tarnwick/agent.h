// TarnAgent: the ICE agent. One agent serves one peer-to-peer link: its owner
// adds a stream of components, gathers candidates, exchanges them with the
// peer as candidate-list text, sets the peer's candidates and then sends and
// receives datagrams over the selected pair of each component.
//
// Threading: every locked operation, timer and socket callback holds one
// process-wide recursive lock. Events (the six process-wide function
// pointers below) are raised on the thread of the call or timer that causes
// them, but only after that thread has released the agent lock, so a handler
// may take its own locks and call back into the agent. An agent's timers and
// socket watches are sources of the agent's main context.
//
// Each event goes first to the handlers set on its agent
// (tarn_agent_set_event_handlers), so several owners of agents in one
// process each see only their own agents' events, then to the process-wide
// pointer when one is set.
#ifndef TARNWICK_AGENT_H_
#define TARNWICK_AGENT_H_

#include <cstdint>

#include "tarnwick/address.h"
#include "tarnwick/candidate.h"
#include "tarnwick/random.h"
#include "tarnwick/socket/socket.h"
#include "tarnwick/mainloop/gmain.h"
#include "tarnwick/stun/stunagent.h"
#include "tarnwick/util/gslist.h"

typedef enum : int {
  TARN_COMPATIBILITY_RFC5245 = 0,
  TARN_COMPATIBILITY_GOOGLE = 1,
  TARN_COMPATIBILITY_MSN = 2,
  TARN_COMPATIBILITY_WLM2009 = 3,
  TARN_COMPATIBILITY_OC2007 = 4,
  TARN_COMPATIBILITY_OC2007R2 = 5,
} TarnCompatibility;

typedef enum : int {
  TARN_COMPONENT_STATE_DISCONNECTED = 0,
  TARN_COMPONENT_STATE_GATHERING = 1,
  TARN_COMPONENT_STATE_CONNECTING = 2,
  TARN_COMPONENT_STATE_CONNECTED = 3,
  TARN_COMPONENT_STATE_READY = 4,
  TARN_COMPONENT_STATE_FAILED = 5,
} TarnComponentState;

typedef enum : int {
  TARN_PROXY_TYPE_NONE = 0,
  TARN_PROXY_TYPE_SOCKS5 = 1,
  TARN_PROXY_TYPE_HTTP = 2,
} TarnProxyType;

typedef struct _TarnAgent TarnAgent;

// Called for each application datagram from one of the peer's addresses
// (its remote candidates), whether or not a pair is selected yet, on the
// thread of the component's context with the agent lock released; buf is
// valid during the call only.
typedef void (*TarnAgentRecvFunc)(TarnAgent* agent, unsigned int stream_id,
                                  unsigned int component_id, unsigned int len, char* buf,
                                  void* user_data);

// The handlers of one agent's events, each called with the user data last;
// a null member leaves that event unreported.
typedef struct {
  void (*candidate_gathering_done)(TarnAgent* agent, unsigned int stream_id, void* user_data);
  void (*initial_binding_request_received)(TarnAgent* agent, unsigned int stream_id,
                                           void* user_data);
  void (*new_candidate)(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                        const char* foundation, void* user_data);
  void (*new_remote_candidate)(TarnAgent* agent, unsigned int stream_id,
                               unsigned int component_id, const char* foundation,
                               void* user_data);
  void (*component_state_changed)(TarnAgent* agent, unsigned int stream_id,
                                  unsigned int component_id, unsigned int state,
                                  void* user_data);
  void (*new_selected_pair)(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                            const char* local_foundation, const char* remote_foundation,
                            void* user_data);
  void* user_data;
} TarnAgentEventHandlers;

struct _TarnAgent {
  bool full_mode;
  char* stun_server_ip;
  unsigned int stun_server_port;
  char* proxy_ip;
  unsigned int proxy_port;
  unsigned int proxy_type;
  char* proxy_username;
  char* proxy_password;
  bool controlling_mode;
  unsigned int timer_ta;
  unsigned int max_conn_checks;
  // Addresses to gather on instead of the interfaces' (TarnAddress copies);
  // filled through tarn_agent_add_local_address.
  GSList* local_addresses;
  GSList* streams;
  GMainContext* main_context;
  unsigned int next_candidate_id;
  unsigned int next_stream_id;
  TarnRNG* rng;
  GSList* discovery_list;
  unsigned int discovery_unsched_items;
  GSource* discovery_timer_source;
  GSource* conncheck_timer_source;
  GSource* keepalive_timer_source;
  // Period of the keep-alive rounds: 25 s; tests may shorten it before the
  // checks start.
  unsigned int keepalive_interval_ms;
  uint64_t tie_breaker;
  TarnCompatibility compatibility;
  StunAgent stun_agent;
  bool media_received;
  char* software;
  void* user_data;
  bool prune_on_nomination;
  // Allocation refresh items of the relayed candidates (agent/relay.h).
  GSList* refresh_list;
  // Read by the dispatcher under the agent lock; cleared by tarn_agent_free.
  TarnAgentEventHandlers event_handlers;
};

// The six process-wide event pointers, initially null; null means not
// reported this way. They see every agent's events, after its handlers.
extern void (*tarn_agent_signal_candidate_gathering_done)(TarnAgent* agent,
                                                          unsigned int stream_id);
extern void (*tarn_agent_signal_initial_binding_request_received)(TarnAgent* agent,
                                                                  unsigned int stream_id);
extern void (*tarn_agent_signal_new_candidate)(TarnAgent* agent, unsigned int stream_id,
                                               unsigned int component_id,
                                               const char* foundation);
extern void (*tarn_agent_signal_new_remote_candidate)(TarnAgent* agent, unsigned int stream_id,
                                                      unsigned int component_id,
                                                      const char* foundation);
extern void (*tarn_agent_signal_component_state_changed)(TarnAgent* agent,
                                                         unsigned int stream_id,
                                                         unsigned int component_id,
                                                         unsigned int state);
extern void (*tarn_agent_signal_new_selected_pair)(TarnAgent* agent, unsigned int stream_id,
                                                   unsigned int component_id,
                                                   const char* local_foundation,
                                                   const char* remote_foundation);

// Stores a copy of *handlers (null: none) as the agent's event handlers.
// They are called as the pointers are (on the raising thread, the agent lock
// released), before the pointer of the same event, and never for an event of
// an agent freed before the event was delivered. A handler may free its
// agent; the pointer is then not called for that event.
void tarn_agent_set_event_handlers(TarnAgent* agent, const TarnAgentEventHandlers* handlers);

// context is ignored (see tarn_agent_set_main_context).
TarnAgent* tarn_agent_new(GMainContext* context, TarnCompatibility compat);
// Releases everything the agent holds; the caller frees the record (g_free).
void tarn_agent_free(TarnAgent* agent);

void tarn_agent_set_compatibility(TarnAgent* agent, TarnCompatibility compat);
TarnCompatibility tarn_agent_get_compatibility(TarnAgent* agent);
void tarn_agent_set_main_context(TarnAgent* agent, GMainContext* context);
void tarn_agent_set_stun_server(TarnAgent* agent, const char* ip);
void tarn_agent_set_stun_server_port(TarnAgent* agent, unsigned int port);
void tarn_agent_set_controlling_mode(TarnAgent* agent, bool controlling);
void tarn_agent_set_full_mode(TarnAgent* agent, bool full);
void tarn_agent_set_stun_pacing_timer(TarnAgent* agent, unsigned int ms);
void tarn_agent_set_max_connectivity_checks(TarnAgent* agent, unsigned int count);
void tarn_agent_set_prune_on_nomination(TarnAgent* agent, bool prune);
bool tarn_agent_get_prune_on_nomination(TarnAgent* agent);
void tarn_agent_set_user_data(TarnAgent* agent, void* data);
void* tarn_agent_get_user_data(TarnAgent* agent);
// Restricts gathering to the given addresses (texts parsed as IPv4 or IPv6)
// instead of every interface that is up; call before gathering. FALSE when
// the text does not parse. Lets a host gather on loopback only.
bool tarn_agent_add_local_address(TarnAgent* agent, const char* address);

// A new stream of n components (ids 1..n) with fresh local credentials;
// returns its id.
unsigned int tarn_agent_add_stream(TarnAgent* agent, unsigned int n_components);
// FALSE for missing values, a type above TURN over TLS, an address text that
// does not parse, or an unknown stream or component.
bool tarn_agent_set_relay_info(TarnAgent* agent, unsigned int stream_id,
                               unsigned int component_id, const char* server_ip,
                               unsigned int server_port, const char* username,
                               const char* password, TarnRelayType type);
bool tarn_agent_gather_candidates(TarnAgent* agent, unsigned int stream_id);
// Copies of the stream's local ufrag and password (free with g_free); FALSE
// for an unknown stream or a missing out pointer.
bool tarn_agent_get_local_credentials(TarnAgent* agent, unsigned int stream_id, char** ufrag,
                                      char** pwd);
bool tarn_agent_set_remote_credentials(TarnAgent* agent, unsigned int stream_id,
                                       const char* ufrag, const char* pwd);
// Number of candidates taken, or -1 for an unknown component.
int tarn_agent_set_remote_candidates(TarnAgent* agent, unsigned int stream_id,
                                     unsigned int component_id, const GSList* candidates);
// Copies of the component's local candidates; free each with
// tarn_candidate_free and the list with g_slist_free.
GSList* tarn_agent_get_local_candidates(TarnAgent* agent, unsigned int stream_id,
                                        unsigned int component_id);
bool tarn_agent_attach_recv(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                            GMainContext* context, TarnAgentRecvFunc func, void* data);
// len when sent, -1 without a selected pair, for an unknown component or on
// a send failure.
int tarn_agent_send(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                    unsigned int len, const char* buf);
// The datagrams in order through the selected pair, in as few system calls
// as its socket allows: how many, from the first, were sent (none after the
// first that failed); 0 without a selected pair or for an unknown component.
unsigned int tarn_agent_send_batch(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                                   const TarnOutputMessage* messages, unsigned int count);

// A copy of a component's selected pair: the addresses and types of its
// local and remote candidate (a relayed local candidate's address is the
// relay's).
typedef struct {
  TarnAddress local;
  TarnAddress remote;
  TarnCandidateType local_type;
  TarnCandidateType remote_type;
} TarnSelectedPair;

// Copies the selected pair into *pair under the agent lock; FALSE (pair
// untouched) before a pair is selected or for an unknown component.
bool tarn_agent_get_selected_pair(TarnAgent* agent, unsigned int stream_id,
                                  unsigned int component_id, TarnSelectedPair* pair);

// "disconnected" ... "failed", or "invalid".
const char* tarn_component_state_to_string(unsigned int state);

#endif  // TARNWICK_AGENT_H_
