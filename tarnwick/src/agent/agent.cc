/*
 * Implements the public calls of an ICE agent, its event dispatch and its receive path on top of
 * the discovery, connectivity-check, relay and stream code. Agents share one recursive lock, and
 * events raised under it wait in the raising thread's queue until that thread's outermost
 * agent_unlock, so handlers run without the lock. A caller adds streams, gathers, then gives the
 * remote credentials and candidates, which are paired and checked. The socket callback reads
 * datagrams under the lock, lets the relay and STUN code take theirs, and passes the rest to the
 * component's receiver after unlocking.
 */
#include "tarnwick/agent.h"

#include <errno.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <sys/socket.h>

#include <cstring>
#include <vector>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "agent/agent_priv.h"
#include "agent/conncheck.h"
#include "agent/discovery.h"
#include "agent/inbound_stun.h"
#include "agent/relay.h"
#include "agent/stream.h"
#include "tarnwick/stun/stunmessage.h"
#include "tarnwick/util/gmem.h"

namespace {

// Starting values that tarn_agent_new puts into an agent. The keepalive interval is in
// milliseconds, so 25000 is 25 seconds.
const unsigned int kDefaultStunPort = 3478;
const unsigned int kDefaultMaxConnChecks = 100;
const unsigned int kDefaultKeepaliveIntervalMs = 25000;
// Largest datagram the agent delivers; a bigger one is dropped whole.
const unsigned int kMaxDatagram = 1500;
// A packet from a relay carries a datagram wrapped (a 1500-byte datagram in
// a Data indication is larger than 1500 bytes): packets are read into a
// buffer that holds any relay frame and checked after unwrapping.
const unsigned int kMaxPacket = 65536;

// Recursive, because a thread that holds it may enter another function that locks. It is one mutex
// for all agents, so a long hold for one agent makes the others wait.
std::recursive_mutex g_agent_mutex;

// The switch in deliver has no default case: a kind added here needs its own case there, or its
// events vanish without a handler being called.
enum class EventKind {
  kGatheringDone,
  kInitialBindingRequest,
  kNewCandidate,
  kNewRemoteCandidate,
  kStateChanged,
  kNewSelectedPair,
};

// Holds copies of the strings, so the candidate whose foundation is reported may be freed before
// delivery. The agent is a bare pointer, which is why tarn_agent_free has to purge the queue.
// Fields that a kind does not use are left 0 or empty.
struct PendingEvent {
  EventKind kind;
  TarnAgent* agent;
  unsigned int stream_id;
  unsigned int component_id;
  unsigned int state;
  std::string first;
  std::string second;
};

// Per thread: how deep the thread holds the agent lock, and the events it
// raised meanwhile.
thread_local int t_lock_depth = 0;
thread_local std::deque<PendingEvent> t_events;

// Only stores the event. It goes out when this thread's lock depth next falls to 0, so raise
// events while holding agent_lock; one queued without it would sit until some later unlock on the
// same thread.
void queue_event(PendingEvent event) { t_events.push_back(std::move(event)); }

void deliver(const PendingEvent& e);

// The depth and the queue are tested again on each round, because a handler may call back into the
// agent and both raise and deliver events itself.
void flush_events() {
  while (t_lock_depth == 0 && !t_events.empty()) {
    // Moved out and popped before delivery: a handler that calls an agent function triggers a
    // nested flush, which must start at the next event and not repeat this one.
    PendingEvent event = std::move(t_events.front());
    t_events.pop_front();
    deliver(event);
  }
}

// An agent being freed must not reach a handler afterwards.
void drop_events_of(TarnAgent* agent) {
  // Erasing from a deque invalidates its iterators, so the walk goes on from the one erase
  // returns. Only the calling thread's queue is searched.
  for (auto it = t_events.begin(); it != t_events.end();) {
    it = (it->agent == agent) ? t_events.erase(it) : it + 1;
  }
}

// The agent being delivered to; tarn_agent_free clears it, so a handler
// that frees its agent keeps the rest of that event from touching it.
thread_local TarnAgent* t_delivering = nullptr;

// The dispatcher: each event goes to its agent's handlers, then to the
// process-wide pointer when one is set. The handlers are copied under the
// raw lock; agent_unlock would deliver the events queued behind this one
// first.
void deliver(const PendingEvent& e) {
  TarnAgent* agent = e.agent;
  TarnAgentEventHandlers h;
  {
    // Locks the mutex without touching t_lock_depth, and holds it just for the copy. The handlers
    // used are those set at delivery time, not those in place when the event was raised.
    std::lock_guard<std::recursive_mutex> guard(g_agent_mutex);
    h = agent->event_handlers;
  }
  // Set before the first handler runs, since that handler may already free the agent. The value is
  // compared as a pointer only, so the test in alive never reads the agent's memory.
  t_delivering = agent;
  auto alive = [agent] { return t_delivering == agent; };
  const unsigned int stream = e.stream_id, component = e.component_id;
  // Points into the event's own string, which lives until this delivery ends. A handler that needs
  // the text for longer has to copy it.
  const char* first = e.first.c_str();
  switch (e.kind) {
    case EventKind::kGatheringDone:
      // The agent's own handler comes first and receives user_data; the process-wide pointer gets
      // no user data. Between the two, alive is asked again, because the first may have freed the
      // agent. The other cases follow the same pattern.
      if (h.candidate_gathering_done) h.candidate_gathering_done(agent, stream, h.user_data);
      if (alive() && tarn_agent_signal_candidate_gathering_done)
        tarn_agent_signal_candidate_gathering_done(agent, stream);
      break;
    case EventKind::kInitialBindingRequest:
      if (h.initial_binding_request_received)
        h.initial_binding_request_received(agent, stream, h.user_data);
      if (alive() && tarn_agent_signal_initial_binding_request_received)
        tarn_agent_signal_initial_binding_request_received(agent, stream);
      break;
    case EventKind::kNewCandidate:
      if (h.new_candidate) h.new_candidate(agent, stream, component, first, h.user_data);
      if (alive() && tarn_agent_signal_new_candidate)
        tarn_agent_signal_new_candidate(agent, stream, component, first);
      break;
    case EventKind::kNewRemoteCandidate:
      if (h.new_remote_candidate)
        h.new_remote_candidate(agent, stream, component, first, h.user_data);
      if (alive() && tarn_agent_signal_new_remote_candidate)
        tarn_agent_signal_new_remote_candidate(agent, stream, component, first);
      break;
    case EventKind::kStateChanged:
      if (h.component_state_changed)
        h.component_state_changed(agent, stream, component, e.state, h.user_data);
      if (alive() && tarn_agent_signal_component_state_changed)
        tarn_agent_signal_component_state_changed(agent, stream, component, e.state);
      break;
    case EventKind::kNewSelectedPair:
      if (h.new_selected_pair)
        h.new_selected_pair(agent, stream, component, first, e.second.c_str(), h.user_data);
      if (alive() && tarn_agent_signal_new_selected_pair)
        tarn_agent_signal_new_selected_pair(agent, stream, component, first, e.second.c_str());
      break;
  }
  // Cleared so that no agent counts as being delivered to once the handlers have returned.
  t_delivering = nullptr;
}

// These two adapters give the typed free functions the two-argument form that g_slist_foreach
// calls; the second argument is not used.
void free_address(void* data, void*) { tarn_address_free(static_cast<TarnAddress*>(data)); }
void free_stream(void* data, void*) { stream_free(static_cast<Stream*>(data)); }

// Picks the STUN dialect and credential handling from agent->compatibility, which must be set
// beforehand. The two OC2007 modes also turn off attribute alignment, and is_whole_stun has to
// agree with that when it measures an incoming message. A mode not listed gets RFC 5389 with
// fingerprints.
void init_stun_agent(TarnAgent* agent) {
  switch (agent->compatibility) {
    case TARN_COMPATIBILITY_GOOGLE:
      stun_agent_init(&agent->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                       STUN_AGENT_USAGE_IGNORE_CREDENTIALS));
      break;
    case TARN_COMPATIBILITY_MSN:
      stun_agent_init(&agent->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                       STUN_AGENT_USAGE_FORCE_VALIDATER));
      break;
    case TARN_COMPATIBILITY_WLM2009:
      stun_agent_init(&agent->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_WLM2009,
                      static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                       STUN_AGENT_USAGE_USE_FINGERPRINT));
      break;
    case TARN_COMPATIBILITY_OC2007:
      stun_agent_init(&agent->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                       STUN_AGENT_USAGE_FORCE_VALIDATER |
                                                       STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES));
      break;
    case TARN_COMPATIBILITY_OC2007R2:
      stun_agent_init(&agent->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_WLM2009,
                      static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                       STUN_AGENT_USAGE_USE_FINGERPRINT |
                                                       STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES));
      break;
    default:
      stun_agent_init(&agent->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                      static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                       STUN_AGENT_USAGE_USE_FINGERPRINT));
      break;
  }
  // Comes after the switch because every branch initialises the STUN agent anew, and the software
  // name is to be applied to the result.
  stun_agent_set_software(&agent->stun_agent, agent->software);
}

// Tries both the IPv4 and the IPv6 option without asking for the socket's family. A socket may
// refuse the one that does not fit it, so a failure is only logged and the caller learns nothing
// of it.
void set_socket_tos(TarnAgent* agent, TarnSocket* sock, int tos) {
  if (setsockopt(sock->fileno, IPPROTO_IP, IP_TOS, &tos, sizeof(tos)) < 0)
    tarn_debug("Agent %p: Could not set socket ToS", static_cast<void*>(agent));
#ifdef IPV6_TCLASS
  if (setsockopt(sock->fileno, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof(tos)) < 0)
    tarn_debug("Agent %p: Could not set IPV6 socket ToS", static_cast<void*>(agent));
#endif
}

}  // namespace

// Process-wide hooks, null until the application sets them. Each is called after the agent's own
// handler for the same event, for every agent in the process, so a hook tells agents apart by its
// first argument.
void (*tarn_agent_signal_candidate_gathering_done)(TarnAgent*, unsigned int) = nullptr;
void (*tarn_agent_signal_initial_binding_request_received)(TarnAgent*, unsigned int) = nullptr;
void (*tarn_agent_signal_new_candidate)(TarnAgent*, unsigned int, unsigned int,
                                        const char*) = nullptr;
void (*tarn_agent_signal_new_remote_candidate)(TarnAgent*, unsigned int, unsigned int,
                                               const char*) = nullptr;
void (*tarn_agent_signal_component_state_changed)(TarnAgent*, unsigned int, unsigned int,
                                                  unsigned int) = nullptr;
void (*tarn_agent_signal_new_selected_pair)(TarnAgent*, unsigned int, unsigned int, const char*,
                                            const char*) = nullptr;

// ---- lock, debug, events ----------------------------------------------------

void agent_lock(void) {
  // The depth is counted after the mutex is taken and lowered before it is given up. It is
  // thread-local, so it counts this thread's nested holds only.
  g_agent_mutex.lock();
  t_lock_depth++;
}

// An inner unlock takes the depth from 2 to 1 and flushes nothing; the outermost takes it to 0 and
// delivers what was queued. Handlers may therefore run inside this call and may free streams or
// the agent, so pointers fetched under the lock must not be used after it.
void agent_unlock(void) {
  t_lock_depth--;
  g_agent_mutex.unlock();
  flush_events();
}

// Groups the two modes that agent_to_ice_compatibility also maps to the MSN flavour.
bool agent_is_msn(TarnAgent* agent) {
  return agent->compatibility == TARN_COMPATIBILITY_MSN ||
         agent->compatibility == TARN_COMPATIBILITY_OC2007;
}

void agent_forget_transaction(StunAgent* stun_agent, StunMessage* msg) {
  // A null buffer marks a message with no transaction outstanding. It is set to null below, so a
  // second call for the same message does nothing.
  if (msg->buffer == nullptr) return;
  StunTransactionId id;
  // The id is read out of the message, so this has to happen while the buffer is still set.
  stun_message_id(msg, id);
  stun_agent_forget_transaction(stun_agent, id);
  msg->buffer = nullptr;
}

// For source callbacks. On true the lock is held and the caller must release it; on false it has
// been released already, and the caller must return without touching its callback data.
bool agent_lock_for_source(const char* callback_name) {
  agent_lock();
  // Tested only once the lock is held: another thread may have destroyed the source while this one
  // was waiting for the lock, after the main loop had already started the callback.
  if (g_source_is_destroyed(g_main_current_source())) {
    tarn_debug("Source was destroyed. Avoided race condition in %s", callback_name);
    agent_unlock();
    return false;
  }
  return true;
}

// Returns string constants, so the caller frees nothing. Any number outside the known states gives
// "invalid", not null.
const char* tarn_component_state_to_string(unsigned int state) {
  switch (state) {
    case TARN_COMPONENT_STATE_DISCONNECTED: return "disconnected";
    case TARN_COMPONENT_STATE_GATHERING: return "gathering";
    case TARN_COMPONENT_STATE_CONNECTING: return "connecting";
    case TARN_COMPONENT_STATE_CONNECTED: return "connected";
    case TARN_COMPONENT_STATE_READY: return "ready";
    case TARN_COMPONENT_STATE_FAILED: return "failed";
    default: return "invalid";
  }
}

// The event carries the new state by value, so two quick changes arrive as two events, each with
// its own state, even though component->state already holds the later one at delivery.
void agent_signal_component_state_change(TarnAgent* agent, unsigned int stream_id,
                                         unsigned int component_id, TarnComponentState state) {
  Stream* stream;
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, &stream, &component)) return;
  // Setting the same state again raises no event, and values beyond the last state are ignored.
  if (component->state == state || state > TARN_COMPONENT_STATE_FAILED) return;
  tarn_debug("Agent %p : stream %u component %u STATE-CHANGE %s -> %s.",
             static_cast<void*>(agent), stream_id, component_id,
             tarn_component_state_to_string(component->state),
             tarn_component_state_to_string(state));
  component->state = state;
  queue_event({EventKind::kStateChanged, agent, stream_id, component_id, static_cast<unsigned>(state), {}, {}});
}

// Reports each stream that is still marked as gathering and clears the mark, so calling this again
// raises nothing until the mark is set anew. The event concerns a whole stream, so its component
// id is 0.
void agent_signal_gathering_done(TarnAgent* agent) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    if (stream->gathering) {
      stream->gathering = false;
      queue_event({EventKind::kGatheringDone, agent, stream->id, 0, 0, {}, {}});
    }
  }
}

void agent_signal_initial_binding_request_received(TarnAgent* agent, Stream* stream) {
  // The flag lets the event through once per stream, however many binding requests arrive.
  if (stream->initial_binding_request_received) return;
  stream->initial_binding_request_received = true;
  queue_event({EventKind::kInitialBindingRequest, agent, stream->id, 0, 0, {}, {}});
}

// Candidates are named to handlers by their foundation, which is copied into the event here; the
// candidate itself is not kept.
void agent_signal_new_candidate(TarnAgent* agent, TarnCandidate* candidate) {
  queue_event({EventKind::kNewCandidate, agent, candidate->stream_id, candidate->component_id, 0,
               candidate->foundation, {}});
}

void agent_signal_new_remote_candidate(TarnAgent* agent, TarnCandidate* candidate) {
  queue_event({EventKind::kNewRemoteCandidate, agent, candidate->stream_id,
               candidate->component_id, 0, candidate->foundation, {}});
}

void agent_signal_new_selected_pair(TarnAgent* agent, unsigned int stream_id,
                                    unsigned int component_id, const char* local_foundation,
                                    const char* remote_foundation) {
  // Called directly and under the lock, so the relay code knows of the pair before any handler is
  // told of it.
  relay_selected_pair(agent, stream_id, component_id);
  queue_event({EventKind::kNewSelectedPair, agent, stream_id, component_id, 0, local_foundation,
               remote_foundation});
}

// Goes through every local and remote candidate of each component and adds the pairs that do not
// exist yet. This makes it fit to run again, as pairs already made are found and left alone.
void agent_gathering_done(TarnAgent* agent) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* j = stream->components; j != nullptr; j = j->next) {
      Component* component = static_cast<Component*>(j->data);
      for (GSList* k = component->local_candidates; k != nullptr; k = k->next) {
        TarnCandidate* local = static_cast<TarnCandidate*>(k->data);
        char text[TARN_ADDRESS_STRING_LEN];
        tarn_address_to_string(&local->addr, text);
        tarn_debug("Agent %p: gathered local candidate : [%s]:%u for s%d/c%d. U/P '%s'/'%s'",
                   static_cast<void*>(agent), text, tarn_address_get_port(&local->addr),
                   local->stream_id, local->component_id,
                   local->username ? local->username : "", local->password ? local->password : "");
        for (GSList* l = component->remote_candidates; l != nullptr; l = l->next) {
          TarnCandidate* remote = static_cast<TarnCandidate*>(l->data);
          // Only missing pairs: the others were made when the candidates met.
          if (conn_check_find_pair(stream, local, remote) == nullptr)
            conn_check_add_for_candidate_pair(agent, stream->id, component, local, remote);
        }
      }
    }
  }
  // While the discovery timer source is set, gathering is still going on, so the streams stay
  // marked and no done event is raised.
  if (agent->discovery_timer_source == nullptr) agent_signal_gathering_done(agent);
}

// ---- look-ups and helpers ------------------------------------------------------

Stream* agent_find_stream(TarnAgent* agent, unsigned int stream_id) {
  // A linear search by id. The pointer returned belongs to the agent's list, so it is good only as
  // long as the lock is held.
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    if (stream->id == stream_id) return stream;
  }
  return nullptr;
}

// Either output pointer may be null when the caller does not need it. Both are written on success
// only; after false they keep whatever they held.
bool agent_find_component(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                          Stream** stream_out, Component** component_out) {
  Stream* stream = agent_find_stream(agent, stream_id);
  if (stream == nullptr) return false;
  Component* component = stream_find_component_by_id(stream, component_id);
  if (component == nullptr) return false;
  if (stream_out != nullptr) *stream_out = stream;
  if (component_out != nullptr) *component_out = component;
  return true;
}

// Both ends must reach the same number, so g is always the controlling side's priority and d the
// controlled side's, whichever end computes it. With g 100 and d 200 the result is 100 * 2^32 +
// 400 = 429496730000; with the two swapped the last term adds 1, giving 429496730001.
uint64_t agent_candidate_pair_priority(TarnAgent* agent, TarnCandidate* local,
                                       TarnCandidate* remote) {
  uint64_t g = agent->controlling_mode ? local->priority : remote->priority;
  uint64_t d = agent->controlling_mode ? remote->priority : local->priority;
  // The smaller priority fills the high 32 bits, so a pair ranks by its weaker candidate first and
  // by the stronger one only on a tie.
  uint64_t lo = g < d ? g : d;
  uint64_t hi = g < d ? d : g;
  return (lo << 32) + 2 * hi + (g > d ? 1 : 0);
}

// The source runs on the agent's main context. No unref follows the attach, so the reference from
// its creation passes to the caller. A null function gives null and creates nothing.
GSource* agent_timeout_add_with_context(TarnAgent* agent, unsigned int interval_ms,
                                        bool (*function)(void* data), void* data) {
  if (function == nullptr) return nullptr;
  GSource* source = g_timeout_source_new(interval_ms);
  g_source_set_callback(source, function, data, nullptr);
  g_source_attach(source, agent->main_context);
  return source;
}

// Keep this in step with init_stun_agent: OC2007 is grouped with MSN and OC2007R2 with WLM2009 in
// both, and unlisted modes fall to the RFC flavour.
StunUsageIceCompatibility agent_to_ice_compatibility(TarnAgent* agent) {
  switch (agent->compatibility) {
    case TARN_COMPATIBILITY_GOOGLE: return STUN_USAGE_ICE_COMPATIBILITY_GOOGLE;
    case TARN_COMPATIBILITY_MSN:
    case TARN_COMPATIBILITY_OC2007: return STUN_USAGE_ICE_COMPATIBILITY_MSN;
    case TARN_COMPATIBILITY_WLM2009:
    case TARN_COMPATIBILITY_OC2007R2: return STUN_USAGE_ICE_COMPATIBILITY_WLM2009;
    default: return STUN_USAGE_ICE_COMPATIBILITY_RFC5245;
  }
}

void agent_set_socket_tos(TarnAgent* agent, TarnSocket* sock, int tos) {
  set_socket_tos(agent, sock, tos);
}

// ---- life cycle and configuration ------------------------------------------

TarnAgent* tarn_agent_new(GMainContext*, TarnCompatibility compat) {
  // Zeroed memory gives every field not set below its start value: lists and pointers are null and
  // flags are false.
  TarnAgent* agent = static_cast<TarnAgent*>(g_malloc0(sizeof(TarnAgent)));
  agent->stun_server_port = kDefaultStunPort;
  agent->controlling_mode = true;
  agent->max_conn_checks = kDefaultMaxConnChecks;
  agent->keepalive_interval_ms = kDefaultKeepaliveIntervalMs;
  agent->next_candidate_id = 1;
  // Stream ids count up from 1, and tarn_agent_add_stream takes the next one without reusing those
  // given before.
  agent->next_stream_id = 1;
  agent->compatibility = compat;
  agent->rng = tarn_rng_new();
  // Fills the whole field with random bytes; the generator must exist first, and it later also
  // supplies the streams' credentials.
  tarn_rng_generate_bytes(agent->rng, sizeof(agent->tie_breaker),
                          reinterpret_cast<unsigned char*>(&agent->tie_breaker));
  // The field is already set above; this call is what initialises the STUN agent to match it.
  tarn_agent_set_compatibility(agent, compat);
  return agent;
}

// Changing the field alone would leave the STUN agent speaking the former dialect, so it is
// initialised again with it.
void tarn_agent_set_compatibility(TarnAgent* agent, TarnCompatibility compat) {
  agent->compatibility = compat;
  init_stun_agent(agent);
}

TarnCompatibility tarn_agent_get_compatibility(TarnAgent* agent) { return agent->compatibility; }

void tarn_agent_set_main_context(TarnAgent* agent, GMainContext* context) {
  // The old context's reference is released: the agent holds one at a time.
  if (context != nullptr) g_main_context_ref(context);
  // Runs after the new reference is taken, so passing the context already in use cannot drop its
  // last reference in between.
  if (agent->main_context != nullptr) g_main_context_unref(agent->main_context);
  agent->main_context = context;
}

void tarn_agent_set_stun_server(TarnAgent* agent, const char* ip) {
  g_free(agent->stun_server_ip);
  // Keeps its own copy of the text, so the caller's string may go away. g_strdup of null gives
  // null, so null clears the server.
  agent->stun_server_ip = g_strdup(ip);
}

void tarn_agent_set_stun_server_port(TarnAgent* agent, unsigned int port) {
  agent->stun_server_port = port;
}

void tarn_agent_set_controlling_mode(TarnAgent* agent, bool controlling) {
  agent->controlling_mode = controlling;
}

void tarn_agent_set_full_mode(TarnAgent* agent, bool full) { agent->full_mode = full; }

void tarn_agent_set_stun_pacing_timer(TarnAgent* agent, unsigned int ms) { agent->timer_ta = ms; }

void tarn_agent_set_max_connectivity_checks(TarnAgent* agent, unsigned int count) {
  agent->max_conn_checks = count;
}

void tarn_agent_set_prune_on_nomination(TarnAgent* agent, bool prune) {
  agent->prune_on_nomination = prune;
}

bool tarn_agent_get_prune_on_nomination(TarnAgent* agent) { return agent->prune_on_nomination; }

void tarn_agent_set_user_data(TarnAgent* agent, void* data) { agent->user_data = data; }

void* tarn_agent_get_user_data(TarnAgent* agent) { return agent->user_data; }

void tarn_agent_set_event_handlers(TarnAgent* agent, const TarnAgentEventHandlers* handlers) {
  agent_lock();
  // The struct is copied, so the caller's may be temporary; null removes all handlers. The lock is
  // the one deliver takes for its own copy, so a delivery sees either the old set or the new one
  // whole. An event still queued goes to the handlers set here.
  agent->event_handlers = handlers != nullptr ? *handlers : TarnAgentEventHandlers{};
  agent_unlock();
}

bool tarn_agent_add_local_address(TarnAgent* agent, const char* address) {
  TarnAddress* addr = tarn_address_new();
  // Parsed before the lock is taken, as the new address is not shared yet. On bad text it is freed
  // here; once appended it belongs to the agent, which frees it in tarn_agent_free.
  if (address == nullptr || !tarn_address_set_from_string(addr, address)) {
    tarn_address_free(addr);
    return false;
  }
  agent_lock();
  agent->local_addresses = g_slist_append(agent->local_addresses, addr);
  agent_unlock();
  return true;
}

unsigned int tarn_agent_add_stream(TarnAgent* agent, unsigned int n_components) {
  agent_lock();
  Stream* stream = stream_new(n_components);
  // Taken over at creation: changing the agent's setting later affects streams added afterwards,
  // not this one.
  stream->prune_on_nomination = agent->prune_on_nomination;
  stream->id = agent->next_stream_id++;
  agent->streams = g_slist_append(agent->streams, stream);
  tarn_debug("Agent %p : allocating stream id %u (%p)", static_cast<void*>(agent), stream->id,
             static_cast<void*>(stream));
  stream_initialize_credentials(stream, agent->rng);
  // Read while the lock is held. Once it is released, handlers run by agent_unlock or another
  // thread may free the stream.
  unsigned int id = stream->id;
  agent_unlock();
  return id;
}

bool tarn_agent_set_relay_info(TarnAgent* agent, unsigned int stream_id,
                               unsigned int component_id, const char* server_ip,
                               unsigned int server_port, const char* username,
                               const char* password, TarnRelayType type) {
  // Arguments are checked before the lock is taken, so bad ones change nothing. Port 0 and ports
  // above 65535 are refused; user name and password may be empty but not null.
  if (server_ip == nullptr || server_port == 0 || server_port > 65535 || username == nullptr ||
      password == nullptr || type > TARN_RELAY_TYPE_TURN_TLS) {
    return false;
  }
  TarnAddress server;
  tarn_address_init(&server);
  if (!tarn_address_set_from_string(&server, server_ip)) return false;
  tarn_address_set_port(&server, server_port);
  agent_lock();
  Component* component;
  bool found = agent_find_component(agent, stream_id, component_id, nullptr, &component);
  if (found) {
    tarn_debug("Agent %p: added relay server [%s]:%d of type %d", static_cast<void*>(agent),
               server_ip, server_port, type);
    // Servers add up over calls, in call order; an earlier one is not replaced. The address is on
    // this function's stack, handed over for the new entry to be built from.
    component->turn_servers = g_slist_append(
        component->turn_servers, tarn_turn_server_new(&server, username, password, type));
  }
  agent_unlock();
  return found;
}

// Events raised while gathering starts are delivered by the agent_unlock below, so handlers may
// run before the caller has this function's result. False means an unknown stream or that
// discovery reported failure.
bool tarn_agent_gather_candidates(TarnAgent* agent, unsigned int stream_id) {
  agent_lock();
  Stream* stream = agent_find_stream(agent, stream_id);
  if (stream == nullptr) {
    agent_unlock();
    return false;
  }
  bool ok = discovery_gather_candidates(agent, stream);
  agent_unlock();
  return ok;
}

bool tarn_agent_get_local_credentials(TarnAgent* agent, unsigned int stream_id, char** ufrag,
                                      char** pwd) {
  // Both outputs are required. On success each receives a fresh copy that the caller frees with
  // g_free; for an unknown stream they are not written.
  if (ufrag == nullptr || pwd == nullptr) return false;
  agent_lock();
  Stream* stream = agent_find_stream(agent, stream_id);
  if (stream != nullptr) {
    *ufrag = g_strdup(stream->local_ufrag);
    *pwd = g_strdup(stream->local_password);
  }
  agent_unlock();
  return stream != nullptr;
}

bool tarn_agent_set_remote_credentials(TarnAgent* agent, unsigned int stream_id,
                                       const char* ufrag, const char* pwd) {
  if (ufrag == nullptr || pwd == nullptr) return false;
  agent_lock();
  Stream* stream = agent_find_stream(agent, stream_id);
  if (stream != nullptr) {
    // Copies into fixed arrays of the stream. g_strlcpy cuts a value that is too long and still
    // ends it with a zero, so no error is reported for it.
    g_strlcpy(stream->remote_ufrag, ufrag, sizeof(stream->remote_ufrag));
    g_strlcpy(stream->remote_password, pwd, sizeof(stream->remote_password));
  }
  agent_unlock();
  return stream != nullptr;
}

// Returns copies, so the caller can read them without the lock and has to free both the candidates
// and the list. An unknown component and one without candidates both give null.
GSList* tarn_agent_get_local_candidates(TarnAgent* agent, unsigned int stream_id,
                                        unsigned int component_id) {
  GSList* copies = nullptr;
  agent_lock();
  Component* component;
  if (agent_find_component(agent, stream_id, component_id, nullptr, &component)) {
    for (GSList* i = component->local_candidates; i != nullptr; i = i->next)
      copies = g_slist_append(copies, tarn_candidate_copy(static_cast<TarnCandidate*>(i->data)));
  }
  agent_unlock();
  return copies;
}

// Returns -1 for an unknown component, otherwise how many candidates were accepted, updates
// included. Given three, of which one has an invalid address and one is already known, it returns
// 2 while the component's list grows by one.
int tarn_agent_set_remote_candidates(TarnAgent* agent, unsigned int stream_id,
                                     unsigned int component_id, const GSList* candidates) {
  agent_lock();
  tarn_debug("Agent %p: set_remote_candidates %d %d", static_cast<void*>(agent), stream_id,
             component_id);
  Stream* stream;
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, &stream, &component)) {
    agent_unlock();
    return -1;
  }
  int added = 0;
  GSList* touched = nullptr;
  for (const GSList* i = candidates; i != nullptr; i = i->next) {
    const TarnCandidate* given = static_cast<const TarnCandidate*>(i->data);
    // A candidate without a valid address is skipped; it neither counts nor stops the ones after
    // it.
    if (!tarn_address_is_valid(&given->addr)) continue;
    TarnCandidate* remote = nullptr;
    for (GSList* j = component->remote_candidates; j != nullptr; j = j->next) {
      TarnCandidate* existing = static_cast<TarnCandidate*>(j->data);
      // Address and transport together identify a candidate. The same address over another
      // transport becomes an entry of its own, and a duplicate within the given list matches the
      // entry appended moments before.
      if (tarn_address_equal(&existing->addr, &given->addr) &&
          existing->transport == given->transport) {
        remote = existing;
        break;
      }
    }
    if (remote != nullptr) {
      // The existing object is updated in place, so pointers that pairs or the selected pair hold
      // to it remain good.
      remote->type = given->type;
      remote->priority = given->priority;
      g_strlcpy(remote->foundation, given->foundation, sizeof(remote->foundation));
      // Null credentials leave the earlier ones as they are; they do not erase them.
      if (given->username != nullptr) {
        g_free(remote->username);
        remote->username = g_strdup(given->username);
      }
      if (given->password != nullptr) {
        g_free(remote->password);
        remote->password = g_strdup(given->password);
      }
    } else {
      remote = tarn_candidate_new(given->type);
      remote->addr = given->addr;
      remote->transport = given->transport;
      remote->priority = given->priority;
      // For a new candidate, null credentials simply stay null, as g_strdup passes null through.
      remote->username = g_strdup(given->username);
      remote->password = g_strdup(given->password);
      g_strlcpy(remote->foundation, given->foundation, sizeof(remote->foundation));
      remote->stream_id = stream_id;
      remote->component_id = component_id;
      component->remote_candidates = g_slist_append(component->remote_candidates, remote);
    }
    remote->base_addr = given->base_addr;
    // Holds borrowed pointers to new and updated candidates alike for the pairing below. Only the
    // list cells are freed afterwards; the candidates belong to the component.
    touched = g_slist_append(touched, remote);
    added++;
  }
  // Paired once every given candidate is known: whether the peer shares
  // this host (and so its loopback address) depends on all of them.
  for (GSList* i = touched; i != nullptr; i = i->next) {
    conn_check_add_for_candidate(agent, stream_id, component, static_cast<TarnCandidate*>(i->data));
  }
  g_slist_free(touched);
  conn_check_remote_candidates_set(agent);
  // Comes after pairing, so that the new pairs are there to be scheduled. Failure to schedule is
  // logged but does not change the result, since the candidates are stored either way.
  if (added > 0 && !conn_check_schedule_next(agent)) {
    tarn_debug("Agent %p : Warning: unable to schedule any conn checks!",
               static_cast<void*>(agent));
  }
  agent_unlock();
  return added;
}

// Replaces the component's receiver; a null func just removes it. The old state is taken down
// entirely before the new one is put in place, so sockets are not watched twice.
bool tarn_agent_attach_recv(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                            GMainContext* context, TarnAgentRecvFunc func, void* data) {
  agent_lock();
  Component* component;
  bool found = agent_find_component(agent, stream_id, component_id, nullptr, &component);
  if (found) {
    if (component->recv_func != nullptr) component_detach_all_sockets(component);
    component->recv_func = nullptr;
    component->recv_data = nullptr;
    if (component->context != nullptr) g_main_context_unref(component->context);
    component->context = nullptr;
    if (func != nullptr) {
      component->recv_func = func;
      component->recv_data = data;
      component->context = context;
      // The component holds its own reference while the receiver is attached, which the next call
      // here releases. A null context is stored as it is and needs no reference.
      if (context != nullptr) g_main_context_ref(context);
      // Attaches the sockets that exist now. The receive callback takes the same lock, so it
      // cannot run on another thread before the fields above are all set.
      for (GSList* i = component->sockets; i != nullptr; i = i->next)
        component_attach_socket(agent, stream_id, component, static_cast<TarnSocket*>(i->data));
    }
  }
  agent_unlock();
  return found;
}

// Sends on the selected pair only: before one is chosen, or for an unknown component, the result
// is -1. Success returns the full len, so there is no partial send to handle.
int tarn_agent_send(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                    unsigned int len, const char* buf) {
  int result = -1;
  agent_lock();
  Component* component;
  if (agent_find_component(agent, stream_id, component_id, nullptr, &component) &&
      component->selected_pair.local != nullptr) {
    TarnSocket* sock = component->selected_pair.local->sockptr;
    TarnAddress* to = &component->selected_pair.remote->addr;
    if (tarn_socket_send(sock, to, len, buf)) result = static_cast<int>(len);
  }
  agent_unlock();
  return result;
}

// Returns the number of messages the socket reports as sent, which may be less than count. 0 also
// stands for an unknown component or no selected pair.
unsigned int tarn_agent_send_batch(TarnAgent* agent, unsigned int stream_id, unsigned int component_id,
                                   const TarnOutputMessage* messages, unsigned int count) {
  unsigned int sent = 0;
  agent_lock();
  Component* component;
  if (agent_find_component(agent, stream_id, component_id, nullptr, &component) &&
      component->selected_pair.local != nullptr) {
    TarnSocket* sock = component->selected_pair.local->sockptr;
    sent = tarn_socket_send_batch(sock, &component->selected_pair.remote->addr, messages, count);
  }
  agent_unlock();
  return sent;
}

bool tarn_agent_get_selected_pair(TarnAgent* agent, unsigned int stream_id,
                                  unsigned int component_id, TarnSelectedPair* pair) {
  agent_lock();
  Component* component;
  bool found = agent_find_component(agent, stream_id, component_id, nullptr, &component) &&
               component->selected_pair.local != nullptr &&
               component->selected_pair.remote != nullptr;
  if (found) {
    // Addresses and types are copied out by value, so they stay usable after the unlock even if
    // the candidates are freed. On false, pair is not written.
    pair->local = component->selected_pair.local->addr;
    pair->remote = component->selected_pair.remote->addr;
    pair->local_type = component->selected_pair.local->type;
    pair->remote_type = component->selected_pair.remote->type;
  }
  agent_unlock();
  return found;
}

void tarn_agent_free(TarnAgent* agent) {
  if (agent == nullptr) return;
  agent_lock();
  // Events raised before the release must go now: the agent_unlock at the end would otherwise
  // deliver them.
  drop_events_of(agent);
  // Discovery, refreshes and checks are released first, while the agent's streams, sockets and
  // random generator still exist.
  discovery_free(agent);
  refresh_free(agent);
  conn_check_free(agent);
  agent_source_stop(&agent->keepalive_timer_source);
  g_slist_foreach(agent->local_addresses, free_address, nullptr);
  g_slist_free(agent->local_addresses);
  agent->local_addresses = nullptr;
  g_slist_foreach(agent->streams, free_stream, nullptr);
  g_slist_free(agent->streams);
  // With the list emptied, agent_find_stream finds nothing, so a look-up that comes after this
  // fails instead of reaching a freed stream.
  agent->streams = nullptr;
  g_free(agent->stun_server_ip);
  g_free(agent->proxy_ip);
  g_free(agent->proxy_username);
  g_free(agent->proxy_password);
  g_free(agent->software);
  agent->stun_server_ip = agent->proxy_ip = agent->proxy_username = agent->proxy_password =
      agent->software = nullptr;
  tarn_rng_free(agent->rng);
  agent->rng = nullptr;
  if (agent->main_context != nullptr) g_main_context_unref(agent->main_context);
  agent->main_context = nullptr;
  // Events this thread raised for the agent during the release are dropped;
  // any still on their way find no handlers.
  drop_events_of(agent);
  agent->event_handlers = TarnAgentEventHandlers{};
  // Matters when a handler of this very agent made the call: deliver then sees that alive is false
  // and skips the process-wide pointer for that event.
  if (t_delivering == agent) t_delivering = nullptr;
  agent_unlock();
}

// ---- receiving ------------------------------------------------------------------

namespace {

// A wake-up of a socket makes at most kReadsPerWakeup reads and stops once
// it has kDatagramsPerWakeup datagrams, so that one busy socket leaves room
// for the others and for timers; the watch fires again for the rest. A
// read the kernel joined holds up to kMaxJoined datagrams, so a socket that
// takes joined ones asks only for as many reads as kInboundPerWakeup has
// room for.
const unsigned int kReadsPerWakeup = 64;
// Tested before each read call, not within one, so a wake-up may end with more: joined reads can
// pass 64 in a single call. kInboundPerWakeup is the hard bound, as it is the size of the array of
// kept datagrams.
const size_t kDatagramsPerWakeup = 64;
const unsigned int kMaxJoined = 64;
const size_t kInboundPerWakeup = 1024;

// The read loop goes on while the outcome is kNext. The other two end it, and they differ in
// whether the watch stays.
enum class Received {
  kNext,     // datagrams were read; there may be more
  kWaiting,  // nothing (more) to read now
  kFailed,   // the socket failed; its watch is to be detached
};

// An application datagram read under the agent lock, delivered after it:
// it stays in its read's buffer, which no later read of the wake-up reuses.
struct Inbound {
  // Valid only until the same thread's next wake-up, as the buffers are used again then; a
  // receiver has to copy what it wants to keep.
  unsigned int len;
  char* data;
};

// A datagram is STUN only when it validates whole; anything else is the
// application's, and classifying it says nothing.
bool is_whole_stun(TarnAgent* agent, const char* buf, int len) {
  // The top two bits of a STUN message's first byte are zero. An RTP packet starting with 0x80
  // gives 0x80 >> 6 = 2 and is turned away here, without the cost of validation.
  if (static_cast<size_t>(len) < STUN_MESSAGE_HEADER_LENGTH ||
      (static_cast<uint8_t>(buf[0]) >> 6) != 0) {
    return false;
  }
  // Matches the two modes that init_stun_agent sets up without aligned attributes; measuring their
  // messages as aligned could give a wrong length.
  bool aligned = agent->compatibility != TARN_COMPATIBILITY_OC2007 &&
                 agent->compatibility != TARN_COMPATIBILITY_OC2007R2;
  // The validated length must equal the whole datagram, so a STUN message with bytes left over
  // after it counts as application data.
  return stun_message_validate_buffer_length_silent(reinterpret_cast<const uint8_t*>(buf),
                                                     static_cast<size_t>(len), aligned) == len;
}

// Under the agent lock: handles one datagram read from ctx's socket (read
// bytes in buf, room for room) when it is STUN or the relay's own, else
// keeps it in *out (*kept is set). False when the socket failed.
bool handle_one(IOCtx* ctx, Stream* stream, Component* component, const TarnAddress& source, char* buf,
                int read, unsigned int room, Inbound* out, bool* kept) {
  TarnAgent* agent = ctx->agent;
  *kept = false;
  if (read == 0) return true;  // dropped by the socket
  // Working copies, because relay_unwrap may replace both: for a relayed datagram the socket and
  // the sender are then those of the inner traffic, and the checks below have to use them.
  TarnAddress from = source;
  TarnSocket* socket = ctx->socket;
  int len = relay_unwrap(agent, component, &socket, &from, buf, room, read);
  // Only a failure here makes the caller detach the watch. Datagrams that are dropped or consumed
  // return true.
  if (len < 0) return false;
  // Measured after unwrapping, so 1500 bytes of payload pass whatever the relay added around them,
  // and 1501 are dropped.
  if (len > static_cast<int>(kMaxDatagram)) {
    tarn_debug("---------> _tarn_agent_recv: len > buf_len\n");
    return true;
  }
  if (len == 0) return true;  // the relay's own message, consumed
  // Set for anything that survives unwrapping, STUN included, and before the sender is checked.
  agent->media_received = true;
  // Both must hold. If the check code declines a valid STUN message, it goes on as application
  // data and still has to pass the sender test below.
  if (is_whole_stun(agent, buf, len) &&
      conn_check_handle_inbound_stun(agent, stream, component, socket, &from, buf,
                                     static_cast<unsigned>(len))) {
    return true;
  }
  // Application data comes from the peer's addresses only, its remote
  // candidates: those its text gave (relayed ones too) and the
  // peer-reflexive ones its authenticated checks came from. An off-path
  // sender cannot inject into the stream, and the peer's data is taken
  // before this side selects a pair (the peer may select first and send).
  if (component_find_remote_candidate(component, &from) == nullptr) return true;
  out->len = static_cast<unsigned>(len);
  out->data = buf;
  *kept = true;
  return true;
}

// Detaches ctx's watch after its socket failed, unless it is gone already.
void detach_failed(IOCtx* ctx) {
  // The lock was released while datagrams were delivered, so the source is tested again before ctx
  // is read. If it is gone, there is nothing left to detach.
  if (!agent_lock_for_source("tarn_agent_socket_recv_cb")) return;
  Component* component;
  if (agent_find_component(ctx->agent, ctx->stream_id, ctx->component_id, nullptr, &component)) {
    tarn_debug("Agent %p: unable to recv from socket %p. Detaching",
               static_cast<void*>(ctx->agent), static_cast<void*>(ctx->socket));
    component_detach_socket_source(component, ctx);
  }
  agent_unlock();
}

}  // namespace

// Reads what waits on the socket (at most kDatagramsPerWakeup datagrams) in
// one hold of the agent lock, then hands the application's datagrams on
// without it. A receiver may free the component or the agent (and ctx with
// them): the watch is then destroyed, which is checked before every further
// delivery and before ctx is touched again.
bool tarn_agent_socket_recv_cb(GIOChannel*, GIOCondition, void* data) {
  IOCtx* ctx = static_cast<IOCtx*>(data);
  // Until this succeeds, ctx is not dereferenced: a destroyed source may have taken it along.
  // Returning false removes the watch.
  if (!agent_lock_for_source("tarn_agent_socket_recv_cb")) return false;
  TarnAgent* agent = ctx->agent;
  Stream* stream;
  Component* component;
  if (!agent_find_component(agent, ctx->stream_id, ctx->component_id, &stream, &component)) {
    agent_unlock();
    return false;
  }
  // Everything the delivery loop needs is copied while the lock is held, since ctx and the
  // component may be gone by then.
  TarnAgentRecvFunc func = component->recv_func;
  void* recv_data = component->recv_data;
  unsigned int stream_id = ctx->stream_id;
  unsigned int component_id = ctx->component_id;
  GSource* self = g_main_current_source();
  // Created at a thread's first wake-up and reused afterwards, which saves allocating on every
  // call. The packet buffers below come to 64 * 65536 bytes, or 4 MiB, for each thread that runs
  // this callback.
  thread_local std::unique_ptr<Inbound[]> batch(new Inbound[kInboundPerWakeup]);
  // Room for a whole wake-up's reads, each in a buffer of its own; left
  // uninitialised, only what arrives is touched.
  thread_local std::unique_ptr<char[]> packets(new char[kReadsPerWakeup * kMaxPacket]);
  thread_local std::vector<TarnInputMessage> reads(kReadsPerWakeup);
  const bool batched = ctx->socket->recv_batch != nullptr;
  const bool joined = ctx->socket->joined;
  size_t kept = 0;
  size_t datagrams = 0;
  unsigned int used = 0;  // read buffers
  Received outcome = Received::kNext;
  while (outcome == Received::kNext && used < kReadsPerWakeup && datagrams < kDatagramsPerWakeup) {
    unsigned int want = kReadsPerWakeup - used;
    // Leaves kMaxJoined places in batch for every read asked for. At the start that is 1024 / 64 =
    // 16 reads; after 50 datagrams it is 974 / 64 = 15. Without this cap, batch could overflow.
    if (joined) want = std::min(want, static_cast<unsigned int>((kInboundPerWakeup - datagrams) / kMaxJoined));
    if (want == 0) break;
    for (unsigned int i = 0; i < want; ++i) {
      // Starts behind the buffers already filled: if the first call returned 10 reads, the next
      // one begins at offset 10 * 65536, so datagrams kept earlier are not overwritten.
      reads[i].buf = packets.get() + static_cast<size_t>(used + i) * kMaxPacket;
      // On input len is the room in the buffer, on return the bytes read, so it must be set again
      // before every call.
      reads[i].len = kMaxPacket;
      reads[i].segment = 0;
      tarn_address_init(&reads[i].from);
    }
    const int got = tarn_socket_recv_batch(ctx->socket, reads.data(), want);
    if (got < 0) {
      tarn_debug("Agent %p: _tarn_agent_recv returned %d, errno (%d) : %s",
                 static_cast<void*>(agent), got, errno, g_strerror(errno));
      outcome = Received::kFailed;
    } else if (got == 0) {
      outcome = Received::kWaiting;
    }
    // A negative or zero got skips this loop. It also ends once a datagram reports that the socket
    // failed, leaving the rest of the batch unhandled.
    for (int i = 0; i < got && outcome == Received::kNext; ++i) {
      const TarnInputMessage& read = reads[i];
      // The datagrams of the read: one, unless the kernel joined several,
      // each segment bytes but the last. A dropped one (len 0) is handled
      // as nothing.
      const unsigned int step = read.segment > 0 ? read.segment : read.len;
      unsigned int at = 0;
      // Tested at the end so that a read of length 0 still passes through once and counts as a
      // datagram; with step 0, the loop then stops at once.
      do {
        const unsigned int len = std::min(step, read.len - at);
        // Within a joined read the next datagram follows directly, so unwrapping may use no more
        // than this one's own bytes. A single read has its entire buffer.
        const unsigned int room = read.segment > 0 ? len : kMaxPacket;
        bool keep = false;
        // Writes to the next free place in batch, which counts only if keep comes back true;
        // otherwise the next datagram reuses it.
        if (!handle_one(ctx, stream, component, read.from, read.buf + at, static_cast<int>(len), room,
                        &batch[kept], &keep)) {
          outcome = Received::kFailed;
        }
        ++datagrams;
        if (keep) ++kept;
        // Handling a check may have freed the component, and ctx with it.
        if (g_source_is_destroyed(self)) {
          agent_unlock();
          // The datagrams kept so far are given up as well, since the receiver they were meant for
          // has gone.
          return false;
        }
        at += len;
      } while (at < read.len && outcome == Received::kNext);
    }
    // Counts the buffers actually filled, not those offered, so unused ones are offered again.
    if (got > 0) used += static_cast<unsigned int>(got);
    // A batch read that came back short emptied the socket: another call
    // would only say so. (A single read says nothing of what is left.)
    if (outcome == Received::kNext && batched && static_cast<unsigned int>(got) < want) {
      outcome = Received::kWaiting;
    }
  }
  // Events raised while handling checks are delivered here, ahead of the datagrams of the same
  // wake-up. Their handlers may free the component too, so the loop below tests the source before
  // its first delivery.
  agent_unlock();
  // Runs even when the socket failed, so what was read before the failure still reaches the
  // application. Without a receiver the datagrams are discarded.
  for (size_t i = 0; i < kept && func != nullptr; ++i) {
    // The test and the call are repeated per datagram because the receiver itself may detach or
    // free things; the remaining datagrams are then dropped.
    if (g_source_is_destroyed(self)) return false;
    func(agent, stream_id, component_id, batch[i].len, batch[i].data, recv_data);
  }
  // Also covers the last delivery, after which the loop made no further test; detach_failed would
  // otherwise be given a ctx that may be freed.
  if (g_source_is_destroyed(self)) return false;
  if (outcome == Received::kFailed) {
    detach_failed(ctx);
    return false;
  }
  // Keeps the watch, both when the socket is empty and when a limit ended the loop; in the second
  // case it fires again for the rest.
  return true;
}
