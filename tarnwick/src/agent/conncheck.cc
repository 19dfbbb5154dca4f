#include "agent/conncheck.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>
#include <string>

#include "agent/discovery.h"
#include "agent/relay.h"
#include "stun/usages/bind.h"
#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

namespace {

const unsigned kCheckTimeoutMs = 600;
const unsigned kCheckRetransmissions = 3;
const unsigned kGoogleKeepaliveTimeoutMs = 1200;
const unsigned kGoogleKeepaliveRetransmissions = 6;
const size_t kMaxUsername = 514;
// Two username parts of the WLM2009 modes together.
const size_t kMaxWlmParts = 510;
const size_t kReplyBufferLen = 1300;
// How long a controlled agent with valid pairs waits for the peer's
// nomination once its own checks are done: the time the controlling side's
// nominating check may take until its last retransmission times out
// (600 + 1200 + 2400 + 4800 ms).
const uint64_t kNominationWaitMs = kCheckTimeoutMs * ((2u << kCheckRetransmissions) - 1);

bool is_wlm(TarnAgent* agent) {
  return agent->compatibility == TARN_COMPATIBILITY_WLM2009 ||
         agent->compatibility == TARN_COMPATIBILITY_OC2007R2;
}

// Modes whose checks carry roles and whose triggered checks re-nominate.
bool is_standard(TarnAgent* agent) {
  return agent->compatibility == TARN_COMPATIBILITY_RFC5245 || is_wlm(agent);
}

std::string decode_base64(const char* text) {
  size_t len = 0;
  unsigned char* bytes = g_base64_decode(text, &len);
  std::string out(reinterpret_cast<char*>(bytes), len);
  g_free(bytes);
  return out;
}

// The username part a side contributes: its candidate's username or, without
// one, the stream's ufrag of that side.
std::string username_part(Stream* stream, TarnCandidate* candidate, bool local) {
  if (candidate != nullptr && candidate->username != nullptr) return candidate->username;
  return local ? stream->local_ufrag : stream->remote_ufrag;
}

void pad_to_four(std::string* s) {
  while (s->size() % 4 != 0) s->push_back('\0');
}

// The check username; outgoing puts the remote part first. Empty when it
// cannot be built within the mode's limit.
std::string compose_username(TarnAgent* agent, Stream* stream, unsigned int component_id,
                             TarnCandidate* local, TarnCandidate* remote, bool outgoing) {
  std::string lpart = username_part(stream, local, true);
  std::string rpart = username_part(stream, remote, false);
  const std::string& first = outgoing ? rpart : lpart;
  const std::string& second = outgoing ? lpart : rpart;
  std::string out;
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
    out = first + second;
  } else if (is_wlm(agent)) {
    if (first.size() + second.size() > kMaxWlmParts) return "";
    out = first + ":" + second;
    pad_to_four(&out);
  } else if (agent_is_msn(agent)) {
    std::string id = std::to_string(component_id);
    out = decode_base64(first.c_str()) + ":" + id + ":" + decode_base64(second.c_str()) + ":" + id;
    pad_to_four(&out);
  } else {
    out = first + ":" + second;
  }
  if (out.size() > kMaxUsername || first.empty() || second.empty()) return "";
  return out;
}

std::string outgoing_password(TarnAgent* agent, Stream* stream, TarnCandidate* remote) {
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) return "";
  std::string password = (remote != nullptr && remote->password != nullptr)
                             ? remote->password
                             : stream->remote_password;
  if (agent_is_msn(agent)) return decode_base64(password.c_str());
  return password;
}

uint32_t check_priority(TarnCandidate* local) {
  return (110u << 24) + (1u << 8) + (256 - local->component_id);
}

void send_stun(TarnSocket* socket, const TarnAddress* to, StunMessage* msg) {
  tarn_socket_send(socket, to, stun_message_length(msg),
                   reinterpret_cast<const char*>(msg->buffer));
}

void forget_pair_transaction(TarnAgent* agent, CandidateCheckPair* pair) {
  agent_forget_transaction(&agent->stun_agent, &pair->stun_message);
}

void free_pair(TarnAgent* agent, CandidateCheckPair* pair) {
  forget_pair_transaction(agent, pair);
  g_free(pair);
}

void set_pair_state(TarnAgent* agent, CandidateCheckPair* pair, TarnCheckState state) {
  static const char* const kNames[] = {"",       "WAITING",  "IN_PROGRESS", "SUCCEEDED",
                                       "FAILED", "FROZEN",   "CANCELED",    "DISCOVERED"};
  pair->state = state;
  tarn_debug("Agent %p : pair %p state %s", static_cast<void*>(agent), static_cast<void*>(pair),
             kNames[state]);
}

int compare_pairs(const void* a, const void* b) {
  const CandidateCheckPair* fresh = static_cast<const CandidateCheckPair*>(a);
  const CandidateCheckPair* node = static_cast<const CandidateCheckPair*>(b);
  // After every pair of equal or higher priority: equals keep the order in
  // which they were paired, so an expanded item's announced port comes first.
  return node->priority < fresh->priority ? -1 : 1;
}

CandidateCheckPair* new_pair(TarnAgent* agent, unsigned int stream_id, Component* component,
                             TarnCandidate* local, TarnCandidate* remote, TarnCheckState state,
                             bool nominated) {
  CandidateCheckPair* pair =
      static_cast<CandidateCheckPair*>(g_malloc0(sizeof(CandidateCheckPair)));
  pair->agent = agent;
  pair->stream_id = stream_id;
  pair->component_id = component->id;
  pair->local = local;
  pair->remote = remote;
  g_snprintf(pair->foundation, sizeof(pair->foundation), "%s:%s", local->foundation,
             remote->foundation);
  pair->priority = agent_candidate_pair_priority(agent, local, remote);
  pair->state = state;
  pair->nominated = nominated;
  pair->controlling = agent->controlling_mode;
  tarn_debug("Agent %p : creating new pair %p state %d", static_cast<void*>(agent),
             static_cast<void*>(pair), state);
  return pair;
}

// Inserts by priority; in RFC 5245 mode the list is then cut to the limit.
void add_new_check_pair(TarnAgent* agent, Stream* stream, Component* component,
                        TarnCandidate* local, TarnCandidate* remote, TarnCheckState state,
                        bool nominated) {
  CandidateCheckPair* pair = new_pair(agent, stream->id, component, local, remote, state, nominated);
  stream->conncheck_list = g_slist_insert_sorted(stream->conncheck_list, pair, compare_pairs);
  tarn_debug("Agent %p : added a new conncheck %p with foundation of '%s' to list %u.",
             static_cast<void*>(agent), static_cast<void*>(pair), pair->foundation, stream->id);
  if (agent->compatibility != TARN_COMPATIBILITY_RFC5245) return;
  unsigned length = g_slist_length(stream->conncheck_list);
  if (length <= agent->max_conn_checks) return;
  tarn_debug("Agent : Pruning candidates. Conncheck list has %d elements. Maximum connchecks "
             "allowed : %d", length, agent->max_conn_checks);
  GSList* kept = nullptr;
  unsigned index = 0;
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next, index++) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (index < agent->max_conn_checks) {
      kept = g_slist_append(kept, p);
    } else {
      free_pair(agent, p);
    }
  }
  g_slist_free(stream->conncheck_list);
  stream->conncheck_list = kept;
}

Stream* stream_of(TarnAgent* agent, CandidateCheckPair* pair) {
  return agent_find_stream(agent, pair->stream_id);
}

// ---- sending checks ------------------------------------------------------------

int conn_check_send(TarnAgent* agent, CandidateCheckPair* pair) {
  Stream* stream = stream_of(agent, pair);
  std::string username =
      compose_username(agent, stream, pair->component_id, pair->local, pair->remote, true);
  std::string password = outgoing_password(agent, stream, pair->remote);
  char text[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(&pair->remote->addr, text);
  tarn_debug("Agent %p : STUN-CC REQ to '%s:%u', socket=%u, pair=%s (c-id:%u), tie=%llu, "
             "username='%s' (%d), password='%s' (%d), priority=%u.",
             static_cast<void*>(agent), text, tarn_address_get_port(&pair->remote->addr),
             pair->local->sockptr->fileno, pair->foundation, pair->component_id,
             static_cast<unsigned long long>(agent->tie_breaker), username.c_str(),
             static_cast<int>(username.size()), password.c_str(),
             static_cast<int>(password.size()), check_priority(pair->local));
  if (agent->controlling_mode) pair->nominated = true;
  forget_pair_transaction(agent, pair);
  if (username.empty()) {
    tarn_debug("Agent %p: no credentials found, cancelling conncheck", static_cast<void*>(agent));
    return -1;
  }
  size_t len = stun_usage_ice_conncheck_create(
      &agent->stun_agent, &pair->stun_message, pair->stun_buffer, sizeof(pair->stun_buffer),
      reinterpret_cast<const uint8_t*>(username.data()), username.size(),
      password.empty() ? nullptr : reinterpret_cast<const uint8_t*>(password.data()),
      password.size(), agent->controlling_mode, agent->controlling_mode,
      check_priority(pair->local), agent->tie_breaker, pair->foundation,
      agent_to_ice_compatibility(agent));
  tarn_debug("Agent %p: conncheck created %zu - %p", static_cast<void*>(agent), len,
             static_cast<void*>(pair->stun_message.buffer));
  if (len == 0) {
    tarn_debug("Agent %p: buffer is empty, cancelling conncheck", static_cast<void*>(agent));
    pair->stun_message.buffer = nullptr;
    return -1;
  }
  stun_timer_start(&pair->timer, kCheckTimeoutMs, kCheckRetransmissions);
  send_stun(pair->local->sockptr, &pair->remote->addr, &pair->stun_message);
  pair->next_tick_ms = tarn_monotonic_ms() + stun_timer_remainder(&pair->timer);
  return 0;
}

// Transaction ids a check may not take: one per component stays free for
// the selected pair's keep-alive.
unsigned reserved_ids(TarnAgent* agent) {
  unsigned reserved = 0;
  for (GSList* i = agent->streams; i != nullptr; i = i->next)
    reserved += static_cast<Stream*>(i->data)->n_components;
  return reserved;
}

void initiate_check(TarnAgent* agent, CandidateCheckPair* pair) {
  if (stun_agent_free_ids(&agent->stun_agent) <= reserved_ids(agent)) {
    // Every id is in flight: the pair waits and a later tick sends it once
    // answers or time-outs have freed some, instead of failing it.
    tarn_debug("Agent %p : no free transaction id, pair %p waits", static_cast<void*>(agent),
               static_cast<void*>(pair));
    set_pair_state(agent, pair, TARN_CHECK_WAITING);
    return;
  }
  pair->next_tick_ms = tarn_monotonic_ms() + agent->timer_ta;
  set_pair_state(agent, pair, TARN_CHECK_IN_PROGRESS);
  pair->timer_restarted = false;
  conn_check_send(agent, pair);
}

bool unfreeze_next(TarnAgent* agent) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    CandidateCheckPair* best = nullptr;
    for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
      CandidateCheckPair* pair = static_cast<CandidateCheckPair*>(j->data);
      if (pair->state == TARN_CHECK_FROZEN && (best == nullptr || pair->priority > best->priority))
        best = pair;
    }
    if (best != nullptr) {
      tarn_debug("Agent %p : Pair %p with s/c-id %u/%u (%s) unfrozen.", static_cast<void*>(agent),
                 static_cast<void*>(best), best->stream_id, best->component_id, best->foundation);
      set_pair_state(agent, best, TARN_CHECK_WAITING);
      return true;
    }
  }
  return false;
}

bool stream_all_connected(Stream* stream) {
  for (GSList* i = stream->components; i != nullptr; i = i->next) {
    Component* c = static_cast<Component*>(i->data);
    if (c->state != TARN_COMPONENT_STATE_CONNECTED && c->state != TARN_COMPONENT_STATE_READY)
      return false;
  }
  return true;
}

void unfreeze_related(TarnAgent* agent, Stream* stream, CandidateCheckPair* ok) {
  bool unfrozen = false;
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->state == TARN_CHECK_FROZEN && strcmp(p->foundation, ok->foundation) == 0) {
      set_pair_state(agent, p, TARN_CHECK_WAITING);
      unfrozen = true;
    }
  }
  if (stream_all_connected(stream)) {
    for (GSList* i = agent->streams; i != nullptr && !unfrozen; i = i->next) {
      Stream* other = static_cast<Stream*>(i->data);
      if (other == stream) continue;
      for (GSList* j = other->conncheck_list; j != nullptr; j = j->next) {
        CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
        if (p->state == TARN_CHECK_FROZEN && strcmp(p->foundation, ok->foundation) == 0) {
          set_pair_state(agent, p, TARN_CHECK_WAITING);
          unfrozen = true;
        }
      }
    }
  }
  if (!unfrozen) unfreeze_next(agent);
}

// ---- selection, nomination, readiness ---------------------------------------

void keepalive_round(TarnAgent* agent);

void update_selected_pair(TarnAgent* agent, Component* component, CandidateCheckPair* pair) {
  if (component->selected_pair.local != nullptr && pair->priority <= component->selected_pair.priority)
    return;
  tarn_debug("Agent %p : changing SELECTED PAIR for component %u: %s:%s (prio:%llu).",
             static_cast<void*>(agent), component->id, pair->local->foundation,
             pair->remote->foundation, static_cast<unsigned long long>(pair->priority));
  component_clear_selected_pair(component);
  component->selected_pair.local = pair->local;
  component->selected_pair.remote = pair->remote;
  component->selected_pair.priority = pair->priority;
  CandidatePairKeepalive* keepalive = &component->selected_pair.keepalive;
  keepalive->agent = agent;
  keepalive->stream_id = pair->stream_id;
  keepalive->component_id = component->id;
  keepalive_round(agent);
  agent_signal_new_selected_pair(agent, pair->stream_id, component->id, pair->local->foundation,
                                 pair->remote->foundation);
}

void update_check_list_state_for_ready(TarnAgent* agent, Stream* stream, Component* component) {
  unsigned succeeded = 0, nominated = 0;
  uint64_t highest = 0;
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->component_id != component->id) continue;
    if (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED) {
      succeeded++;
      if (p->nominated) {
        nominated++;
        if (p->priority > highest) highest = p->priority;
      }
    }
  }
  if (nominated > 0) {
    unsigned in_progress = 0;
    for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
      if (p->component_id != component->id) continue;
      if (p->state == TARN_CHECK_WAITING || p->state == TARN_CHECK_FROZEN) {
        set_pair_state(agent, p, TARN_CHECK_CANCELLED);
      } else if (p->state == TARN_CHECK_IN_PROGRESS) {
        // One of equal priority can be no better than the nominated pair.
        if (stream->prune_on_nomination || p->priority <= highest) {
          // A cancelled check forgets its transaction, so no slot leaks.
          forget_pair_transaction(agent, p);
          set_pair_state(agent, p, TARN_CHECK_CANCELLED);
        } else {
          in_progress++;
        }
      }
    }
    if (in_progress == 0) {
      agent_signal_component_state_change(agent, stream->id, component->id,
                                          TARN_COMPONENT_STATE_READY);
    }
  }
  tarn_debug("Agent %p : conn.check list status: %u nominated, %u succeeded, c-id %u.",
             static_cast<void*>(agent), nominated, succeeded, component->id);
}

void mark_pair_nominated(TarnAgent* agent, Stream* stream, Component* component,
                         TarnCandidate* remote) {
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->remote != remote) continue;
    p->nominated = true;
    if (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED)
      update_selected_pair(agent, component, p);
  }
  update_check_list_state_for_ready(agent, stream, component);
}

// ---- the check tick ----------------------------------------------------------------

// Controlled role with valid pairs and no nomination: goes on while the
// agent's own checks run, then for kNominationWaitMs at most, so a peer that
// has given up never leaves the agent ticking forever.
bool still_awaiting_nomination(Stream* stream, bool own_checks_running, uint64_t now) {
  if (own_checks_running) {
    stream->nomination_deadline_ms = 0;
    return true;
  }
  if (stream->nomination_deadline_ms == 0) stream->nomination_deadline_ms = now + kNominationWaitMs;
  return now < stream->nomination_deadline_ms;
}

// A nominated pair of the component whose check succeeded.
bool has_valid_nomination(Stream* stream, Component* component) {
  for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
    if (p->component_id == component->id && p->nominated &&
        (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED)) {
      return true;
    }
  }
  return false;
}

bool conn_check_tick_unlocked(TarnAgent* agent) {
  static unsigned tick_count = 0;
  bool keep_going = false;
  CandidateCheckPair* waiting = nullptr;
  for (GSList* i = agent->streams; i != nullptr && waiting == nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
      if (p->state == TARN_CHECK_WAITING) {
        waiting = p;
        break;
      }
    }
  }
  if (waiting != nullptr) {
    initiate_check(agent, waiting);
    keep_going = true;
  } else {
    keep_going = unfreeze_next(agent);
  }

  uint64_t now = tarn_monotonic_ms();
  tick_count++;
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
      if (p->state != TARN_CHECK_IN_PROGRESS) continue;
      if (p->stun_message.buffer == nullptr) {
        tarn_debug("Agent %p : STUN connectivity check was cancelled, marking as done.",
                   static_cast<void*>(agent));
        set_pair_state(agent, p, TARN_CHECK_FAILED);
        continue;
      }
      if (now < p->next_tick_ms) {
        keep_going = true;
        continue;
      }
      switch (stun_timer_refresh(&p->timer)) {
        case STUN_USAGE_TIMER_RETURN_TIMEOUT:
          tarn_debug("Agent %p : Retransmissions failed, giving up on connectivity check %p",
                     static_cast<void*>(agent), static_cast<void*>(p));
          set_pair_state(agent, p, TARN_CHECK_FAILED);
          forget_pair_transaction(agent, p);
          break;
        case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
          tarn_debug("Agent %p :STUN transaction retransmitted (timeout %dms).",
                     static_cast<void*>(agent), stun_timer_remainder(&p->timer));
          send_stun(p->local->sockptr, &p->remote->addr, &p->stun_message);
          p->next_tick_ms = now + stun_timer_remainder(&p->timer);
          keep_going = true;
          break;
        case STUN_USAGE_TIMER_RETURN_SUCCESS:
          p->next_tick_ms = now + stun_timer_remainder(&p->timer);
          keep_going = true;
          break;
      }
    }
  }

  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    unsigned frozen = 0, in_progress = 0, waiting_n = 0, succeeded = 0, discovered = 0;
    unsigned nominated = 0, waiting_for_nomination = 0;
    for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
      switch (p->state) {
        case TARN_CHECK_FROZEN: frozen++; break;
        case TARN_CHECK_IN_PROGRESS: in_progress++; break;
        case TARN_CHECK_WAITING: waiting_n++; break;
        case TARN_CHECK_SUCCEEDED: succeeded++; break;
        case TARN_CHECK_DISCOVERED: discovered++; break;
        default: break;
      }
      if (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED) {
        if (p->nominated) {
          nominated++;
        } else {
          waiting_for_nomination++;
        }
      }
    }
    bool stream_going = false;
    bool awaiting = nominated < stream->n_components && waiting_for_nomination > 0;
    if (!awaiting || agent->controlling_mode) stream->nomination_deadline_ms = 0;
    if (awaiting && !agent->controlling_mode) {
      stream_going = still_awaiting_nomination(stream, frozen + in_progress + waiting_n > 0, now);
    } else if (awaiting) {
      stream_going = true;
      for (GSList* c = stream->components; c != nullptr; c = c->next) {
        Component* component = static_cast<Component*>(c->data);
        for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
          CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
          if (p->component_id == component->id && !p->nominated &&
              (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED)) {
            tarn_debug("Agent %p : restarting check %p as the nominated pair.",
                       static_cast<void*>(agent), static_cast<void*>(p));
            p->nominated = true;
            initiate_check(agent, p);
            break;
          }
        }
      }
    } else if (in_progress > 0) {
      stream_going = true;
    }
    if (stream_going) keep_going = true;
    if (tick_count % 50 == 0 || !stream_going) {
      tarn_debug("Agent %p : timer tick #%u: %u frozen, %u in-progress, %u waiting, %u succeeded, "
                 "%u discovered, %u nominated, %u waiting-for-nom.",
                 static_cast<void*>(agent), tick_count, frozen, in_progress, waiting_n, succeeded,
                 discovered, nominated, waiting_for_nomination);
    }
  }

  if (keep_going) return true;
  tarn_debug("Agent %p : %s: stopping conncheck timer", static_cast<void*>(agent), __func__);
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* c = stream->components; c != nullptr; c = c->next) {
      Component* component = static_cast<Component*>(c->data);
      // Checking is over: without a valid nominated pair nothing will make
      // the component ready any more, whatever its pairs' states.
      if (component->remote_candidates != nullptr && !has_valid_nomination(stream, component)) {
        agent_signal_component_state_change(agent, stream->id, component->id,
                                            TARN_COMPONENT_STATE_FAILED);
      }
      update_check_list_state_for_ready(agent, stream, component);
    }
  }
  tarn_debug("Agent %p : changing conncheck state to COMPLETED.", static_cast<void*>(agent));
  return false;
}

bool conn_check_tick(void* data) {
  TarnAgent* agent = static_cast<TarnAgent*>(data);
  if (!agent_lock_for_source("priv_conn_check_tick")) return false;
  bool go_on = conn_check_tick_unlocked(agent);
  if (!go_on) agent_source_stop(&agent->conncheck_timer_source);
  agent_unlock();
  return go_on;
}

// ---- keep-alives -------------------------------------------------------------------

bool keepalive_retransmissions_tick(void* data);

void arm_keepalive_retransmission(TarnAgent* agent, CandidatePairKeepalive* keepalive) {
  agent_source_stop(&keepalive->tick_source);
  keepalive->tick_source = agent_timeout_add_with_context(
      agent, stun_timer_remainder(&keepalive->timer), keepalive_retransmissions_tick, keepalive);
}

// FALSE when a keep-alive could not be built.
bool send_selected_pair_keepalive(TarnAgent* agent, Stream* stream, Component* component) {
  CandidatePair* pair = &component->selected_pair;
  CandidatePairKeepalive* keepalive = &pair->keepalive;
  if (agent->compatibility != TARN_COMPATIBILITY_GOOGLE) {
    StunMessage msg;
    uint8_t buf[TARN_STUN_BUFFER_LEN];
    size_t len = stun_bind_keepalive(&agent->stun_agent, &msg, buf, sizeof(buf));
    tarn_debug("Agent %p : stun_bind_keepalive for pair %p res %zu.", static_cast<void*>(agent),
               static_cast<void*>(pair), len);
    if (len == 0) return false;
    tarn_socket_send(pair->local->sockptr, &pair->remote->addr, static_cast<unsigned>(len),
                     reinterpret_cast<const char*>(buf));
    return true;
  }
  std::string username =
      compose_username(agent, stream, component->id, pair->local, pair->remote, true);
  if (username.empty()) return true;
  // The previous round's request is over: its slot must not leak.
  agent_forget_transaction(&agent->stun_agent, &keepalive->stun_message);
  size_t len = stun_usage_ice_conncheck_create(
      &agent->stun_agent, &keepalive->stun_message, keepalive->stun_buffer,
      sizeof(keepalive->stun_buffer), reinterpret_cast<const uint8_t*>(username.data()),
      username.size(), nullptr, 0, agent->controlling_mode, agent->controlling_mode,
      check_priority(pair->local), agent->tie_breaker, nullptr, agent_to_ice_compatibility(agent));
  if (len == 0) {
    keepalive->stun_message.buffer = nullptr;
    return false;
  }
  stun_timer_start(&keepalive->timer, kGoogleKeepaliveTimeoutMs, kGoogleKeepaliveRetransmissions);
  send_stun(pair->local->sockptr, &pair->remote->addr, &keepalive->stun_message);
  agent->media_received = false;
  arm_keepalive_retransmission(agent, keepalive);
  return true;
}

bool from_stun_server(TarnAgent* agent, const TarnAddress* from) {
  TarnAddress server;
  return discovery_stun_server_address(agent, &server) && tarn_address_equal(&server, from);
}

// Keeps the host candidates' bindings at the STUN server alive while the
// component is still connecting.
void send_stun_server_keepalives(TarnAgent* agent, Component* component) {
  TarnAddress server;
  if (!discovery_stun_server_address(agent, &server)) return;
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* candidate = static_cast<TarnCandidate*>(i->data);
    if (candidate->type != TARN_CANDIDATE_TYPE_HOST) continue;
    StunAgent stun_agent;
    StunMessage msg;
    uint8_t buf[TARN_STUN_BUFFER_LEN];
    stun_agent_init(&stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
    size_t len = stun_bind_create(&stun_agent, &msg, buf, sizeof(buf));
    if (len == 0) continue;
    tarn_debug("Agent %p : resending STUN on %u to keep the candidate alive.",
               static_cast<void*>(agent), candidate->sockptr->fileno);
    tarn_socket_send(candidate->sockptr, &server, static_cast<unsigned>(len),
                     reinterpret_cast<const char*>(buf));
  }
}

bool keepalive_round_unlocked(TarnAgent* agent) {
  bool ok = true;
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* c = stream->components; c != nullptr; c = c->next) {
      Component* component = static_cast<Component*>(c->data);
      if (component->selected_pair.local != nullptr &&
          !send_selected_pair_keepalive(agent, stream, component)) {
        ok = false;
      }
      if (component->state < TARN_COMPONENT_STATE_READY)
        send_stun_server_keepalives(agent, component);
    }
  }
  if (!ok) {
    tarn_debug("Agent %p : %s: stopping keepalive timer", static_cast<void*>(agent), __func__);
  }
  return ok;
}

void keepalive_round(TarnAgent* agent) {
  if (!keepalive_round_unlocked(agent)) agent_source_stop(&agent->keepalive_timer_source);
}

bool keepalive_tick(void* data) {
  TarnAgent* agent = static_cast<TarnAgent*>(data);
  if (!agent_lock_for_source("priv_conn_keepalive_tick")) return false;
  bool go_on = keepalive_round_unlocked(agent);
  if (!go_on) agent_source_stop(&agent->keepalive_timer_source);
  agent_unlock();
  return go_on;
}

bool keepalive_retransmissions_tick(void* data) {
  CandidatePairKeepalive* keepalive = static_cast<CandidatePairKeepalive*>(data);
  if (!agent_lock_for_source("priv_conn_keepalive_retransmissions_tick")) return false;
  TarnAgent* agent = keepalive->agent;
  agent_source_stop(&keepalive->tick_source);
  Stream* stream;
  Component* component;
  if (keepalive->stun_message.buffer == nullptr ||
      !agent_find_component(agent, keepalive->stream_id, keepalive->component_id, &stream,
                            &component)) {
    agent_unlock();
    return false;
  }
  switch (stun_timer_refresh(&keepalive->timer)) {
    case STUN_USAGE_TIMER_RETURN_TIMEOUT:
      agent_forget_transaction(&agent->stun_agent, &keepalive->stun_message);
      if (agent->media_received) {
        tarn_debug("Agent %p : Keepalive conncheck timed out!! but media was received. "
                   "Suspecting keepalive lost because of network bottleneck",
                   static_cast<void*>(agent));
      } else {
        tarn_debug("Agent %p : Keepalive conncheck timed out!! peer probably lost connection",
                   static_cast<void*>(agent));
        agent_signal_component_state_change(agent, stream->id, component->id,
                                            TARN_COMPONENT_STATE_FAILED);
      }
      break;
    case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
      tarn_debug("Agent %p : Retransmitting keepalive conncheck", static_cast<void*>(agent));
      send_stun(component->selected_pair.local->sockptr, &component->selected_pair.remote->addr,
                &keepalive->stun_message);
      arm_keepalive_retransmission(agent, keepalive);
      break;
    case STUN_USAGE_TIMER_RETURN_SUCCESS:
      arm_keepalive_retransmission(agent, keepalive);
      break;
  }
  agent_unlock();
  return false;
}

// ---- inbound ---------------------------------------------------------------------------

struct ValidaterData {
  TarnAgent* agent;
  Stream* stream;
  Component* component;
  // The key handed to the STUN layer lives here during validation.
  std::string key;
};

bool conncheck_stun_validater(StunAgent*, StunMessage* message, uint8_t* username,
                              uint16_t username_len, uint8_t** password, size_t* password_len,
                              void* user_data) {
  ValidaterData* data = static_cast<ValidaterData*>(user_data);
  TarnAgent* agent = data->agent;
  bool use_remote = agent->compatibility == TARN_COMPATIBILITY_OC2007 &&
                    stun_message_get_class(message) == STUN_RESPONSE;
  GSList* candidates =
      use_remote ? data->component->remote_candidates : data->component->local_candidates;
  auto try_name = [&](const char* name, const char* pass) {
    std::string ufrag = agent_is_msn(agent) ? decode_base64(name) : std::string(name);
    if (ufrag.empty() || ufrag.size() > username_len ||
        memcmp(username, ufrag.data(), ufrag.size()) != 0) {
      return false;
    }
    data->key = agent_is_msn(agent) ? decode_base64(pass ? pass : "") : std::string(pass ? pass : "");
    *password = reinterpret_cast<uint8_t*>(&data->key[0]);
    *password_len = data->key.size();
    tarn_debug("Found valid username, returning password: '%s'\n", data->key.c_str());
    return true;
  };
  for (GSList* i = candidates; i != nullptr; i = i->next) {
    TarnCandidate* candidate = static_cast<TarnCandidate*>(i->data);
    const char* name = candidate->username;
    const char* pass = candidate->password;
    if (name == nullptr) name = use_remote ? data->stream->remote_ufrag : data->stream->local_ufrag;
    if (pass == nullptr)
      pass = use_remote ? data->stream->remote_password : data->stream->local_password;
    if (try_name(name, pass)) return true;
  }
  if (candidates == nullptr && !use_remote)
    return try_name(data->stream->local_ufrag, data->stream->local_password);
  return false;
}

void handle_role_conflict(TarnAgent* agent, bool control) {
  if (agent->controlling_mode == control) {
    tarn_debug("Agent %p : Role conflict, agent role already changed to %d.",
               static_cast<void*>(agent), control);
    return;
  }
  tarn_debug("Agent %p : Role conflict, changing agent role to %d.", static_cast<void*>(agent),
             control);
  agent->controlling_mode = control;
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
      p->priority = agent_candidate_pair_priority(agent, p->local, p->remote);
    }
  }
}

TarnCandidate* local_candidate_with_address(Component* component, const TarnAddress* addr) {
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* candidate = static_cast<TarnCandidate*>(i->data);
    if (tarn_address_equal(&candidate->addr, addr)) return candidate;
  }
  return nullptr;
}

// A check response for one of our pairs; TRUE when it matched one.
bool handle_check_response(TarnAgent* agent, Stream* stream, Component* component,
                           TarnSocket* socket, const TarnAddress* from, StunMessage* resp) {
  StunTransactionId id;
  stun_message_id(resp, id);
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->stun_message.buffer == nullptr) continue;
    StunTransactionId pair_id;
    stun_message_id(&p->stun_message, pair_id);
    if (memcmp(id, pair_id, sizeof(id)) != 0) continue;

    struct sockaddr_storage mapped;
    socklen_t mapped_len = sizeof(mapped);
    StunUsageIceReturn res = stun_usage_ice_conncheck_process(resp, &mapped, &mapped_len,
                                                              agent_to_ice_compatibility(agent));
    tarn_debug("Agent %p : stun_bind_process/conncheck for %p res %d (controlling=%d).",
               static_cast<void*>(agent), static_cast<void*>(p), static_cast<int>(res),
               agent->controlling_mode);
    // The slot was freed by validation; only the pointer remains.
    p->stun_message.buffer = nullptr;
    if (res == STUN_USAGE_ICE_RETURN_SUCCESS || res == STUN_USAGE_ICE_RETURN_NO_MAPPED_ADDRESS) {
      tarn_debug("Agent %p : conncheck %p MATCHED.", static_cast<void*>(agent),
                 static_cast<void*>(p));
      if (!tarn_address_equal(from, &p->remote->addr)) {
        tarn_debug("Agent %p : conncheck %p FAILED (mismatch of source address).",
                   static_cast<void*>(agent), static_cast<void*>(p));
        set_pair_state(agent, p, TARN_CHECK_FAILED);
        return true;
      }
      CandidateCheckPair* valid = p;
      if (res == STUN_USAGE_ICE_RETURN_SUCCESS) {
        TarnAddress mapped_addr;
        tarn_address_init(&mapped_addr);
        tarn_address_set_from_sockaddr(&mapped_addr, reinterpret_cast<struct sockaddr*>(&mapped));
        if (local_candidate_with_address(component, &mapped_addr) == nullptr) {
          TarnCandidate* prflx = discovery_add_peer_reflexive_candidate(
              agent, stream->id, component->id, &mapped_addr, socket, p->local, p->remote);
          set_pair_state(agent, p, TARN_CHECK_FAILED);
          if (prflx == nullptr) return true;
          CandidateCheckPair* found =
              new_pair(agent, stream->id, component, prflx, p->remote, TARN_CHECK_DISCOVERED, false);
          stream->conncheck_list = g_slist_append(stream->conncheck_list, found);
          tarn_debug("Agent %p : conncheck %p FAILED, %p DISCOVERED.", static_cast<void*>(agent),
                     static_cast<void*>(p), static_cast<void*>(found));
          valid = found;
        } else {
          set_pair_state(agent, p, TARN_CHECK_SUCCEEDED);
          unfreeze_related(agent, stream, p);
        }
      } else {
        set_pair_state(agent, p, TARN_CHECK_SUCCEEDED);
        unfreeze_related(agent, stream, p);
      }
      if (component->state != TARN_COMPONENT_STATE_READY) {
        agent_signal_component_state_change(agent, stream->id, component->id,
                                            TARN_COMPONENT_STATE_CONNECTED);
      }
      if (valid->nominated) update_selected_pair(agent, component, valid);
      update_check_list_state_for_ready(agent, stream, component);
    } else if (res == STUN_USAGE_ICE_RETURN_ROLE_CONFLICT) {
      tarn_debug("Agent %p : conncheck %p ROLE CONFLICT, restarting", static_cast<void*>(agent),
                 static_cast<void*>(p));
      handle_role_conflict(agent, !p->controlling);
      set_pair_state(agent, p, TARN_CHECK_WAITING);
    } else {
      tarn_debug("Agent %p : conncheck %p FAILED.", static_cast<void*>(agent),
                 static_cast<void*>(p));
    }
    return true;
  }
  return false;
}

bool handle_keepalive_response(TarnAgent* agent, Component* component, StunMessage* resp) {
  CandidatePairKeepalive* keepalive = &component->selected_pair.keepalive;
  if (component->selected_pair.local == nullptr || keepalive->stun_message.buffer == nullptr)
    return false;
  StunTransactionId id, ka_id;
  stun_message_id(resp, id);
  stun_message_id(&keepalive->stun_message, ka_id);
  if (memcmp(id, ka_id, sizeof(id)) != 0) return false;
  tarn_debug("Agent %p : Keepalive for selected pair received.", static_cast<void*>(agent));
  agent_source_stop(&keepalive->tick_source);
  keepalive->stun_message.buffer = nullptr;
  return true;
}

void ensure_checks_running(TarnAgent* agent) {
  if (agent->conncheck_timer_source == nullptr) conn_check_schedule_next(agent);
}

void schedule_triggered_check(TarnAgent* agent, Stream* stream, Component* component,
                              TarnSocket* socket, TarnCandidate* remote, bool use_candidate) {
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->component_id != component->id || p->remote != remote || p->local->sockptr != socket)
      continue;
    tarn_debug("Agent %p : Found a matching pair %p for triggered check.",
               static_cast<void*>(agent), static_cast<void*>(p));
    switch (p->state) {
      case TARN_CHECK_IN_PROGRESS:
        tarn_debug("Agent %p : check already in progress, restarting the timer again?: %s ..",
                   static_cast<void*>(agent), p->timer_restarted ? "no" : "yes");
        if (!p->timer_restarted) {
          stun_timer_start(&p->timer, kCheckTimeoutMs, kCheckRetransmissions);
          p->timer_restarted = true;
        }
        break;
      case TARN_CHECK_SUCCEEDED:
      case TARN_CHECK_DISCOVERED:
        tarn_debug("Agent %p : Skipping triggered check, already completed..",
                   static_cast<void*>(agent));
        update_check_list_state_for_ready(agent, stream, component);
        if (is_standard(agent) && agent->controlling_mode) {
          initiate_check(agent, p);
          ensure_checks_running(agent);
        }
        break;
      case TARN_CHECK_WAITING:
      case TARN_CHECK_FAILED:
      case TARN_CHECK_FROZEN:
        initiate_check(agent, p);
        ensure_checks_running(agent);
        break;
      case TARN_CHECK_CANCELLED:
        break;
    }
    return;
  }
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* local = static_cast<TarnCandidate*>(i->data);
    if (local->sockptr != socket) continue;
    tarn_debug("Agent %p : Adding a triggered check to conn.check list (local=%p).",
               static_cast<void*>(agent), static_cast<void*>(local));
    add_new_check_pair(agent, stream, component, local, remote, TARN_CHECK_WAITING, use_candidate);
    ensure_checks_running(agent);
    return;
  }
  tarn_debug("Agent %p : Didn't find a matching pair for triggered check (remote-cand=%p).",
             static_cast<void*>(agent), static_cast<void*>(remote));
}

// Classic (RFC 3489) senders count their 0x20 padding in the attribute
// length: a relay's username (Google relayed candidates) need not fill 4-byte
// words, so the padding is accepted after the expected name.
bool same_username(const std::string& expected, const uint8_t* name, uint16_t name_len) {
  size_t padded = (expected.size() + 3) & ~static_cast<size_t>(3);
  if (name_len < expected.size() || name_len > padded ||
      memcmp(expected.data(), name, expected.size()) != 0) {
    return false;
  }
  for (size_t i = expected.size(); i < name_len; i++)
    if (name[i] != ' ') return false;
  return true;
}

// The local and remote candidate whose incoming username (outgoing for
// Google responses) equals the message's USERNAME.
bool match_username(TarnAgent* agent, Stream* stream, Component* component, const uint8_t* name,
                    uint16_t name_len, bool outgoing, TarnCandidate** local_out,
                    TarnCandidate** remote_out) {
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* local = static_cast<TarnCandidate*>(i->data);
    for (GSList* j = component->remote_candidates; j != nullptr; j = j->next) {
      TarnCandidate* remote = static_cast<TarnCandidate*>(j->data);
      std::string expected = compose_username(agent, stream, component->id, local, remote, outgoing);
      if (!expected.empty() && same_username(expected, name, name_len)) {
        *local_out = local;
        *remote_out = remote;
        return true;
      }
    }
  }
  return false;
}

void send_error_reply(TarnAgent* agent, TarnSocket* socket, const TarnAddress* from,
                      StunMessage* req, StunError code) {
  StunMessage msg;
  uint8_t buf[kReplyBufferLen];
  if (!stun_agent_init_error(&agent->stun_agent, &msg, buf, sizeof(buf), req, code)) return;
  size_t len = stun_agent_finish_message(&agent->stun_agent, &msg, nullptr, 0);
  if (len > 0)
    tarn_socket_send(socket, from, static_cast<unsigned>(len), reinterpret_cast<const char*>(buf));
}

void store_incoming_check(TarnAgent* agent, Component* component, TarnSocket* socket,
                          const TarnAddress* from, bool use_candidate, uint32_t priority,
                          StunMessage* req) {
  if (g_slist_length(component->incoming_checks) >= TARN_MAX_INCOMING_CHECKS) {
    tarn_debug("Agent %p : WARN: unable to store information for early incoming check.",
               static_cast<void*>(agent));
    return;
  }
  tarn_debug("Agent %p : Storing pending check.", static_cast<void*>(agent));
  IncomingCheck* check = static_cast<IncomingCheck*>(g_malloc0(sizeof(IncomingCheck)));
  check->from = *from;
  check->local_socket = socket;
  check->priority = priority;
  check->use_candidate = use_candidate;
  uint16_t len = 0;
  const void* name = stun_message_find(req, STUN_ATTRIBUTE_USERNAME, &len);
  if (name != nullptr && len > 0) {
    check->username = static_cast<uint8_t*>(g_memdup(name, len));
    check->username_len = len;
  }
  component->incoming_checks = g_slist_append(component->incoming_checks, check);
}

bool handle_request(TarnAgent* agent, Stream* stream, Component* component, TarnSocket* socket,
                    const TarnAddress* from, StunMessage* req, TarnCandidate* remote_candidate,
                    TarnCandidate* local2, TarnCandidate* remote2) {
  std::string msn_key;
  if (agent_is_msn(agent)) {
    if (local2 == nullptr || remote2 == nullptr) {
      tarn_debug("Agent %p : received MSN incoming check from unknown remote candidate. "
                 "Ignoring request", static_cast<void*>(agent));
      return true;
    }
    // The answer is keyed with our own candidate's password, the key the
    // requester used, so the requester can verify it.
    msn_key = decode_base64(local2->password ? local2->password : "");
    if (agent->compatibility == TARN_COMPATIBILITY_MSN) {
      // The response carries the username in our outgoing order.
      uint16_t len = 0;
      uint8_t* name = static_cast<uint8_t*>(
          const_cast<void*>(stun_message_find(req, STUN_ATTRIBUTE_USERNAME, &len)));
      std::string composed =
          compose_username(agent, stream, component->id, local2, remote2, true);
      if (name != nullptr) memcpy(name, composed.data(), std::min<size_t>(len, composed.size()));
    }
    stun_message_set_key(req, reinterpret_cast<const uint8_t*>(msn_key.data()), msn_key.size());
  }

  // A controlled agent meeting a peer that is controlled too: the larger
  // tie-breaker takes control (RFC 5245 7.2.1.1); the reply builder applies
  // the controlling side's rule to both roles, so this side is settled here.
  uint64_t peer_tie = 0;
  if (is_standard(agent) && !agent->controlling_mode &&
      stun_message_find64(req, STUN_ATTRIBUTE_ICE_CONTROLLED, &peer_tie) ==
          STUN_MESSAGE_RETURN_SUCCESS) {
    if (agent->tie_breaker >= peer_tie) {
      handle_role_conflict(agent, true);
    } else {
      send_error_reply(agent, socket, from, req, STUN_ERROR_ROLE_CONFLICT);
      return true;
    }
  }

  StunMessage msg;
  uint8_t rbuf[kReplyBufferLen];
  size_t rbuf_len = sizeof(rbuf);
  bool control = agent->controlling_mode;
  struct sockaddr_storage src;
  tarn_address_copy_to_sockaddr(from, reinterpret_cast<struct sockaddr*>(&src));
  StunUsageIceReturn res = stun_usage_ice_conncheck_create_reply(
      &agent->stun_agent, req, &msg, rbuf, &rbuf_len, &src, tarn_address_sockaddr_len(from),
      &control, agent->tie_breaker,
      agent_to_ice_compatibility(agent));
  if (res != STUN_USAGE_ICE_RETURN_SUCCESS && res != STUN_USAGE_ICE_RETURN_ROLE_CONFLICT) {
    tarn_debug("Agent %p : Invalid STUN packet, ignoring... %s", static_cast<void*>(agent),
               g_strerror(errno));
    return false;
  }
  if (res == STUN_USAGE_ICE_RETURN_ROLE_CONFLICT) handle_role_conflict(agent, control);

  bool use_candidate = stun_usage_ice_conncheck_use_candidate(req);
  if (agent->controlling_mode || agent->compatibility == TARN_COMPATIBILITY_GOOGLE ||
      agent_is_msn(agent)) {
    use_candidate = true;
  }
  uint32_t priority = stun_usage_ice_conncheck_priority(req);
  agent_signal_initial_binding_request_received(agent, stream);

  auto send_reply = [&](TarnCandidate* candidate) {
    char text[TARN_ADDRESS_STRING_LEN];
    tarn_address_to_string(from, text);
    tarn_debug("Agent %p : STUN-CC RESP to '%s:%u', socket=%u, len=%zu, cand=%p (c-id:%u), "
               "use-cand=%d.",
               static_cast<void*>(agent), text, tarn_address_get_port(from), socket->fileno,
               rbuf_len, static_cast<void*>(candidate), component->id, use_candidate);
    if (rbuf_len > 0)
      tarn_socket_send(socket, from, static_cast<unsigned>(rbuf_len),
                       reinterpret_cast<const char*>(rbuf));
  };

  if (component->remote_candidates == nullptr) {
    send_reply(nullptr);
    store_incoming_check(agent, component, socket, from, use_candidate, priority, req);
    return true;
  }
  if (remote_candidate == nullptr) {
    tarn_debug("Agent %p : No matching remote candidate for incoming check ->peer-reflexive "
               "candidate.", static_cast<void*>(agent));
    remote_candidate = discovery_learn_remote_peer_reflexive_candidate(
        agent, stream, component, priority, from, socket, local2, remote2);
    if (remote_candidate != nullptr)
      conn_check_add_for_candidate(agent, stream->id, component, remote_candidate);
  }
  send_reply(remote_candidate);
  if (remote_candidate != nullptr) {
    schedule_triggered_check(agent, stream, component, socket, remote_candidate, use_candidate);
    if (use_candidate) mark_pair_nominated(agent, stream, component, remote_candidate);
  }
  return true;
}

// Google mode: the part of a stored check's USERNAME after the name of the
// local candidate it was addressed to, that is the name of the peer's
// candidate that sent it. FALSE when no local candidate of the check's socket
// starts the name or nothing follows it.
bool peer_part_of_username(Stream* stream, Component* component, const IncomingCheck* check,
                           std::string* peer_name) {
  if (check->username == nullptr) return false;
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* local = static_cast<TarnCandidate*>(i->data);
    if (local->sockptr != check->local_socket) continue;
    std::string own = username_part(stream, local, true);
    if (own.empty() || check->username_len <= own.size() ||
        memcmp(check->username, own.data(), own.size()) != 0) {
      continue;
    }
    std::string rest(reinterpret_cast<const char*>(check->username) + own.size(),
                     check->username_len - own.size());
    // Classic senders pad the name with spaces to a 4-byte word.
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    if (rest.empty() || rest.find('\0') != std::string::npos) continue;
    *peer_name = rest;
    return true;
  }
  return false;
}

// A remote peer-reflexive candidate for an early check from a candidate the
// peer's text did not list, named as that check named it, so that our
// triggered check and the peer's later checks match it.
TarnCandidate* learn_early_peer(TarnAgent* agent, Stream* stream, Component* component,
                                const IncomingCheck* check, const std::string& peer_name) {
  TarnCandidate* prflx = discovery_learn_remote_peer_reflexive_candidate(
      agent, stream, component, check->priority, &check->from, check->local_socket, nullptr,
      nullptr);
  if (prflx == nullptr) return nullptr;
  g_free(prflx->username);
  prflx->username = g_strdup(peer_name.c_str());
  return prflx;
}

// Replays the component's stored checks now that remote candidates exist.
void replay_stored_checks(TarnAgent* agent, Stream* stream, Component* component) {
  GSList* checks = component->incoming_checks;
  component->incoming_checks = nullptr;
  for (GSList* i = checks; i != nullptr; i = i->next) {
    IncomingCheck* check = static_cast<IncomingCheck*>(i->data);
    TarnCandidate* remote = component_find_remote_candidate(component, &check->from);
    if (remote != nullptr) {
      tarn_debug("Agent %p : Updating check with stored early-icheck %p, %p/%u/%u "
                 "(agent/stream/component).", static_cast<void*>(agent),
                 static_cast<void*>(check), static_cast<void*>(agent), stream->id, component->id);
      if (check->use_candidate) mark_pair_nominated(agent, stream, component, remote);
      schedule_triggered_check(agent, stream, component, check->local_socket, remote,
                               check->use_candidate);
      continue;
    }
    tarn_debug("Agent %p: We have a peer-reflexive candidate in a stored pending check",
               static_cast<void*>(agent));
    TarnCandidate* local2 = nullptr;
    TarnCandidate* remote2 = nullptr;
    TarnCandidate* learned = nullptr;
    bool needs_name = agent->compatibility == TARN_COMPATIBILITY_GOOGLE || agent_is_msn(agent);
    if (needs_name) {
      bool matched = check->username != nullptr &&
                     match_username(agent, stream, component, check->username,
                                    check->username_len, false, &local2, &remote2);
      std::string peer_name;
      if (!matched && agent->compatibility == TARN_COMPATIBILITY_GOOGLE &&
          !peer_part_of_username(stream, component, check, &peer_name)) {
        tarn_debug("Agent %p : Username check failed. pending check has to wait to be processed",
                   static_cast<void*>(agent));
        continue;
      }
      if (!matched && !peer_name.empty()) {
        // Already answered: honoured as a candidate the peer's text left out.
        learned = learn_early_peer(agent, stream, component, check, peer_name);
      }
    }
    tarn_debug("Agent %p : Discovered peer reflexive from early i-check",
               static_cast<void*>(agent));
    TarnCandidate* prflx =
        learned != nullptr
            ? learned
            : discovery_learn_remote_peer_reflexive_candidate(agent, stream, component,
                                                              check->priority, &check->from,
                                                              check->local_socket, local2, remote2);
    if (prflx == nullptr) continue;
    // The peer knows the name of the local candidate it checked, and only
    // that one: the triggered check below pairs the two.
    if (learned == nullptr) conn_check_add_for_candidate(agent, stream->id, component, prflx);
    if (check->use_candidate) mark_pair_nominated(agent, stream, component, prflx);
    schedule_triggered_check(agent, stream, component, check->local_socket, prflx,
                             check->use_candidate);
  }
  for (GSList* i = checks; i != nullptr; i = i->next)
    incoming_check_free(static_cast<IncomingCheck*>(i->data));
  g_slist_free(checks);
}

void free_pairs(TarnAgent* agent, Stream* stream) {
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next)
    free_pair(agent, static_cast<CandidateCheckPair*>(i->data));
  g_slist_free(stream->conncheck_list);
  stream->conncheck_list = nullptr;
}

// Whether the address is one of the interface addresses in list.
bool is_address_in(const struct ifaddrs* list, const TarnAddress* address) {
  TarnAddress theirs = *address;
  tarn_address_set_port(&theirs, 0);
  for (const struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || (i->ifa_addr->sa_family != AF_INET && i->ifa_addr->sa_family != AF_INET6)) {
      continue;
    }
    TarnAddress mine;
    tarn_address_init(&mine);
    tarn_address_set_from_sockaddr(&mine, i->ifa_addr);
    tarn_address_set_port(&mine, 0);
    // IPv6 scope ids differ between the two views of one link address.
    if (mine.s.addr.sa_family == AF_INET6) mine.s.ip6.sin6_scope_id = theirs.s.ip6.sin6_scope_id;
    if (tarn_address_equal(&mine, &theirs)) return true;
  }
  return false;
}

// Whether the peer's loopback address is this host's: true when the peer
// offers no host address beside loopback (a set-up on one machine) or one
// of its host addresses is an address of this host. Otherwise its loopback
// is another machine's, and a loopback pair would only wait out its checks.
bool peer_shares_this_host(const Component* component) {
  struct ifaddrs* list = nullptr;  // read once for all remote candidates
  if (getifaddrs(&list) != 0) list = nullptr;
  bool elsewhere = false;
  bool shares = false;
  for (const GSList* r = component->remote_candidates; r != nullptr && !shares; r = r->next) {
    const TarnCandidate* remote = static_cast<const TarnCandidate*>(r->data);
    if (remote->type != TARN_CANDIDATE_TYPE_HOST || tarn_address_is_loopback(&remote->addr)) continue;
    shares = is_address_in(list, &remote->addr);
    elsewhere = true;
  }
  if (list != nullptr) freeifaddrs(list);
  return shares || !elsewhere;
}

}  // namespace

CandidateCheckPair* conn_check_find_pair(Stream* stream, TarnCandidate* local,
                                         TarnCandidate* remote) {
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
    if (p->local == local && p->remote == remote) return p;
  }
  return nullptr;
}

bool conn_check_add_for_candidate_pair(TarnAgent* agent, unsigned int stream_id,
                                       Component* component, TarnCandidate* local,
                                       TarnCandidate* remote) {
  if (local->transport != remote->transport ||
      local->addr.s.addr.sa_family != remote->addr.s.addr.sa_family) {
    return false;
  }
  if (local->type == TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE && is_standard(agent)) return false;
  // A loopback address reaches only this host: such a pair could never work
  // and its unanswered check would hold readiness back for its whole life.
  // A relayed candidate's checks leave from the relay, not from its base.
  const TarnAddress* origin =
      local->type == TARN_CANDIDATE_TYPE_RELAYED ? &local->addr : &local->base_addr;
  if (tarn_address_is_loopback(origin) != tarn_address_is_loopback(&remote->addr)) return false;
  if (tarn_address_is_loopback(&remote->addr) && !peer_shares_this_host(component)) return false;
  Stream* stream = agent_find_stream(agent, stream_id);
  if (stream == nullptr || conn_check_find_pair(stream, local, remote) != nullptr) return false;
  add_new_check_pair(agent, stream, component, local, remote, TARN_CHECK_FROZEN, false);
  TarnComponentState next = TARN_COMPONENT_STATE_CONNECTING;
  if (component->state == TARN_COMPONENT_STATE_CONNECTED ||
      component->state == TARN_COMPONENT_STATE_READY ||
      component->state == TARN_COMPONENT_STATE_FAILED) {
    next = TARN_COMPONENT_STATE_CONNECTED;
  }
  agent_signal_component_state_change(agent, stream_id, component->id, next);
  return true;
}

int conn_check_add_for_candidate(TarnAgent* agent, unsigned int stream_id, Component* component,
                                 TarnCandidate* remote) {
  int added = 0;
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* local = static_cast<TarnCandidate*>(i->data);
    if (local->type == TARN_CANDIDATE_TYPE_PEER_REFLEXIVE) continue;
    if (conn_check_add_for_candidate_pair(agent, stream_id, component, local, remote)) added++;
  }
  return added;
}

int conn_check_add_for_local_candidate(TarnAgent* agent, unsigned int stream_id,
                                       Component* component, TarnCandidate* local) {
  int added = 0;
  if (local->type == TARN_CANDIDATE_TYPE_PEER_REFLEXIVE) return 0;
  for (GSList* i = component->remote_candidates; i != nullptr; i = i->next) {
    TarnCandidate* remote = static_cast<TarnCandidate*>(i->data);
    if (conn_check_add_for_candidate_pair(agent, stream_id, component, local, remote)) added++;
  }
  // A candidate found after checking ended (a late discovery answer) brings
  // new pairs: without a tick they would stay frozen and the component
  // would stay connected instead of returning to ready.
  if (added > 0 && agent->keepalive_timer_source != nullptr) ensure_checks_running(agent);
  return added;
}

bool conn_check_schedule_next(TarnAgent* agent) {
  bool unfrozen = unfreeze_next(agent);
  tarn_debug("Agent %p : priv_conn_check_unfreeze_next returned %d", static_cast<void*>(agent),
             unfrozen);
  if (agent->discovery_unsched_items > 0) {
    tarn_debug("Agent %p : WARN: starting conn checks before local candidate gathering is "
               "finished.", static_cast<void*>(agent));
  }
  bool go_on = conn_check_tick_unlocked(agent);
  tarn_debug("Agent %p : priv_conn_check_tick_unlocked returned %d", static_cast<void*>(agent),
             go_on);
  if (go_on && agent->conncheck_timer_source == nullptr) {
    agent->conncheck_timer_source =
        agent_timeout_add_with_context(agent, agent->timer_ta, conn_check_tick, agent);
  }
  if (agent->keepalive_timer_source == nullptr) {
    agent->keepalive_timer_source =
        agent_timeout_add_with_context(agent, agent->keepalive_interval_ms, keepalive_tick,
                                       agent);
  }
  tarn_debug("Agent %p : conn_check_schedule_next returning %d", static_cast<void*>(agent), go_on);
  return go_on;
}

bool conn_check_handle_inbound_stun(TarnAgent* agent, Stream* stream, Component* component,
                                    TarnSocket* socket, const TarnAddress* from, char* buf,
                                    unsigned int len) {
  char text[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(from, text);
  tarn_debug("Agent %p: inbound STUN packet for %u/%u (stream/component) from [%s]:%u (%u "
             "octets) :", static_cast<void*>(agent), stream->id, component->id, text,
             tarn_address_get_port(from), len);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(buf);
  ValidaterData vdata{agent, stream, component, {}};
  StunMessage req;
  StunValidationStatus valid = stun_agent_validate(&agent->stun_agent, &req, data, len,
                                                   conncheck_stun_validater, &vdata);
  bool item_message = false;
  if (valid == STUN_VALIDATION_BAD_REQUEST || valid == STUN_VALIDATION_UNMATCHED_RESPONSE) {
    CandidateDiscovery* item = nullptr;
    StunValidationStatus status =
        discovery_validate(agent, stream, component, socket, &req, data, len, &item);
    if (item != nullptr) {
      valid = status;
      item_message = true;
    } else {
      bool matched = false;
      status = refresh_validate(agent, stream, component, socket, &req, data, len, &matched);
      if (matched) {
        valid = status;
        item_message = true;
      }
    }
  }
  if (valid == STUN_VALIDATION_BAD_REQUEST && from_stun_server(agent, from)) {
    // The server's answer to a keep-alive binding, in a STUN dialect the
    // agent's own STUN agent refuses: no application data either.
    return true;
  }
  if (valid == STUN_VALIDATION_NOT_STUN || valid == STUN_VALIDATION_INCOMPLETE_STUN ||
      valid == STUN_VALIDATION_BAD_REQUEST) {
    tarn_debug("Agent %p : Incorrectly multiplexed STUN message ignored.",
               static_cast<void*>(agent));
    return false;
  }
  if (valid == STUN_VALIDATION_UNAUTHORIZED_BAD_REQUEST ||
      valid == STUN_VALIDATION_UNAUTHORIZED) {
    tarn_debug("Agent %p : Integrity check failed.", static_cast<void*>(agent));
    if (!agent_is_msn(agent) && stun_message_get_class(&req) == STUN_REQUEST) {
      send_error_reply(agent, socket, from, &req,
                       valid == STUN_VALIDATION_UNAUTHORIZED ? STUN_ERROR_UNAUTHORIZED
                                                             : STUN_ERROR_BAD_REQUEST);
    }
    return true;
  }
  if (valid == STUN_VALIDATION_UNKNOWN_REQUEST_ATTRIBUTE) {
    tarn_debug("Agent %p : Unknown mandatory attributes in message.", static_cast<void*>(agent));
    if (!agent_is_msn(agent)) {
      StunMessage msg;
      uint8_t rbuf[kReplyBufferLen];
      size_t rlen = stun_agent_build_unknown_attributes_error(&agent->stun_agent, &msg, rbuf,
                                                              sizeof(rbuf), &req);
      if (rlen > 0)
        tarn_socket_send(socket, from, static_cast<unsigned>(rlen),
                         reinterpret_cast<const char*>(rbuf));
    }
    return true;
  }

  TarnCandidate* remote_candidate = component_find_remote_candidate(component, from);
  TarnCandidate* local2 = nullptr;
  TarnCandidate* remote2 = nullptr;
  bool needs_name = agent->compatibility == TARN_COMPATIBILITY_GOOGLE || agent_is_msn(agent);
  if (valid == STUN_VALIDATION_SUCCESS && needs_name && component->remote_candidates != nullptr &&
      !item_message) {
    uint16_t name_len = 0;
    const uint8_t* name =
        static_cast<const uint8_t*>(stun_message_find(&req, STUN_ATTRIBUTE_USERNAME, &name_len));
    bool outgoing = agent->compatibility == TARN_COMPATIBILITY_GOOGLE &&
                    stun_message_get_class(&req) != STUN_REQUEST;
    bool matched = name != nullptr && match_username(agent, stream, component, name, name_len,
                                                     outgoing, &local2, &remote2);
    if (!matched && agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
      tarn_debug("Agent %p : Username check failed.", static_cast<void*>(agent));
      return true;
    }
  }
  if (valid == STUN_VALIDATION_UNMATCHED_RESPONSE) {
    // Late answers to forgotten requests and the STUN server's answers to
    // keep-alive bindings are no application data.
    tarn_debug("Agent %p : Unable to match to an existing transaction, probably a keepalive.",
               static_cast<void*>(agent));
    return true;
  }
  if (valid != STUN_VALIDATION_SUCCESS) {
    tarn_debug("Agent %p : STUN message is unsuccessfull %d, ignoring", static_cast<void*>(agent),
               static_cast<int>(valid));
    return false;
  }

  if (stun_message_get_class(&req) != STUN_REQUEST) {
    if (handle_check_response(agent, stream, component, socket, from, &req)) return true;
    if (discovery_handle_response(agent, &req)) return true;
    if (refresh_handle_response(agent, &req)) return true;
    if (handle_keepalive_response(agent, component, &req)) return true;
    tarn_debug("Agent %p : Unable to match to an existing transaction, probably a keepalive.",
               static_cast<void*>(agent));
    return true;
  }
  return handle_request(agent, stream, component, socket, from, &req, remote_candidate, local2,
                        remote2);
}

void conn_check_remote_candidates_set(TarnAgent* agent) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* c = stream->components; c != nullptr; c = c->next) {
      Component* component = static_cast<Component*>(c->data);
      if (component->remote_candidates != nullptr && component->incoming_checks != nullptr)
        replay_stored_checks(agent, stream, component);
    }
  }
}

void conn_check_free(TarnAgent* agent) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next)
    free_pairs(agent, static_cast<Stream*>(i->data));
  agent_source_stop(&agent->conncheck_timer_source);
}

void conn_check_prune_stream(TarnAgent* agent, Stream* stream) { free_pairs(agent, stream); }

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
    if (!tarn_address_is_valid(&given->addr)) continue;
    TarnCandidate* remote = nullptr;
    for (GSList* j = component->remote_candidates; j != nullptr; j = j->next) {
      TarnCandidate* existing = static_cast<TarnCandidate*>(j->data);
      if (tarn_address_equal(&existing->addr, &given->addr) &&
          existing->transport == given->transport) {
        remote = existing;
        break;
      }
    }
    if (remote != nullptr) {
      remote->type = given->type;
      remote->priority = given->priority;
      g_strlcpy(remote->foundation, given->foundation, sizeof(remote->foundation));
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
      remote->username = g_strdup(given->username);
      remote->password = g_strdup(given->password);
      g_strlcpy(remote->foundation, given->foundation, sizeof(remote->foundation));
      remote->stream_id = stream_id;
      remote->component_id = component_id;
      component->remote_candidates = g_slist_append(component->remote_candidates, remote);
    }
    remote->base_addr = given->base_addr;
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
  if (added > 0 && !conn_check_schedule_next(agent)) {
    tarn_debug("Agent %p : Warning: unable to schedule any conn checks!",
               static_cast<void*>(agent));
  }
  agent_unlock();
  return added;
}
