/*
 * Keeps the ICE check lists and drives them: pairs enter frozen and sorted by priority, and a
 * timer thaws them, sends at most one waiting pair a tick, resends unanswered requests and gives
 * up on those that time out. conn_check_add_for_candidate_pair filters and queues a pair,
 * conn_check_schedule_next runs a first tick and starts the timers, and conn_check_tick_unlocked
 * judges from the pairs' states whether checking is over. initiate_check and conn_check_send take
 * a pair from waiting to a request in flight. Pair states and the timer sources on the agent are
 * shared state, so callers hold the agent lock.
 */
#include "agent/conncheck.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <cstring>

#include "agent/check_credentials.h"
#include "agent/conncheck_priv.h"
#include "agent/discovery.h"
#include "agent/keepalive.h"
#include "agent/nomination.h"
#include "tarnwick/util/gmem.h"

namespace {

// How long a controlled agent with valid pairs waits for the peer's
// nomination once its own checks are done: the time the controlling side's
// nominating check may take until its last retransmission times out
// (600 + 1200 + 2400 + 4800 ms).
const uint64_t kNominationWaitMs = kCheckTimeoutMs * ((2u << kCheckRetransmissions) - 1);

// The request buffer is part of the pair's own memory, so the transaction is forgotten before that
// memory goes. The two candidates are borrowed and are not freed here.
void free_pair(TarnAgent* agent, CandidateCheckPair* pair) {
  forget_pair_transaction(agent, pair);
  g_free(pair);
}

// Order for g_slist_insert_sorted, which passes the new pair first and inserts before the first
// node that gives a result of zero or less. The result is never 0: a pair of priority 20 put into
// 30, 20, 10 passes the equal 20 and lands before 10.
int compare_pairs(const void* a, const void* b) {
  const CandidateCheckPair* fresh = static_cast<const CandidateCheckPair*>(a);
  const CandidateCheckPair* node = static_cast<const CandidateCheckPair*>(b);
  // After every pair of equal or higher priority: equals keep the order in
  // which they were paired, so an expanded item's announced port comes first.
  return node->priority < fresh->priority ? -1 : 1;
}

Stream* stream_of(TarnAgent* agent, CandidateCheckPair* pair) {
  return agent_find_stream(agent, pair->stream_id);
}

// Builds the pair's request in its own buffer, starts the retransmission timer and sends.
// initiate_check ignores the -1 of a failure; what reports it is a null stun_message.buffer on an
// in-progress pair, which the tick turns into failed.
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
  // A controlling agent nominates with every check it sends, so the flag is set before any answer.
  // It therefore means nothing until the pair has also succeeded, see has_valid_nomination.
  if (agent->controlling_mode) pair->nominated = true;
  // A pair can be sent again, for instance when the tick restarts it as the nominated one. The old
  // transaction has to go before the new request overwrites the same buffer.
  forget_pair_transaction(agent, pair);
  if (username.empty()) {
    tarn_debug("Agent %p: no credentials found, cancelling conncheck", static_cast<void*>(agent));
    return -1;
  }
  // The role goes in twice, once as the use-candidate flag and once as the controlling flag, which
  // keeps the message in step with pair->nominated. An empty password is passed as null, not as a
  // pointer to an empty string.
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
  // Replaces the provisional time set by initiate_check with the first retransmission time, so the
  // tick leaves the pair alone until the timer can have run out.
  pair->next_tick_ms = tarn_monotonic_ms() + stun_timer_remainder(&pair->timer);
  return 0;
}

// Transaction ids a check may not take: one per component stays free for
// the selected pair's keep-alive.
unsigned reserved_ids(TarnAgent* agent) {
  // Example: two streams of two components keep 4 ids back. With 4 ids free initiate_check holds
  // the pair, with 5 it sends.
  unsigned reserved = 0;
  for (GSList* i = agent->streams; i != nullptr; i = i->next)
    reserved += static_cast<Stream*>(i->data)->n_components;
  return reserved;
}

// Thaws one pair a call: the best frozen pair of the first stream that has one, so later streams
// wait until earlier ones have nothing frozen. Among equal priorities the earlier pair wins. False
// means that no stream has a frozen pair left.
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

// Ready counts as connected, being the further state. A stream without components passes too.
bool stream_all_connected(Stream* stream) {
  for (GSList* i = stream->components; i != nullptr; i = i->next) {
    Component* c = static_cast<Component*>(i->data);
    if (c->state != TARN_COMPONENT_STATE_CONNECTED && c->state != TARN_COMPONENT_STATE_READY)
      return false;
  }
  return true;
}

// Controlled role with valid pairs and no nomination: goes on while the
// agent's own checks run, then for kNominationWaitMs at most, so a peer that
// has given up never leaves the agent ticking forever.
bool still_awaiting_nomination(Stream* stream, bool own_checks_running, uint64_t now) {
  if (own_checks_running) {
    // Zero stands for no deadline. Clearing it while checks run gives a later wait its full length
    // again instead of the rest of an old one.
    stream->nomination_deadline_ms = 0;
    return true;
  }
  // The clock starts on the first tick without own checks. If that is at 50000 ms the deadline is
  // 59000, and the tick at 59000 is the first to return false.
  if (stream->nomination_deadline_ms == 0) stream->nomination_deadline_ms = now + kNominationWaitMs;
  return now < stream->nomination_deadline_ms;
}

// A nominated pair of the component whose check succeeded.
bool has_valid_nomination(Stream* stream, Component* component) {
  for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
    CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
    // The flag alone is not enough, since conn_check_send sets it on a controlling agent's pair
    // before the check is answered.
    if (p->component_id == component->id && p->nominated &&
        (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED)) {
      return true;
    }
  }
  return false;
}

// One round of checking: start or thaw one pair, serve the timers of requests in flight, then
// judge each stream from counts of its pairs' states. Returns false once nothing is left to do,
// after giving the components their final states; the caller must then drop the timer.
bool conn_check_tick_unlocked(TarnAgent* agent) {
  static unsigned tick_count = 0;
  bool keep_going = false;
  CandidateCheckPair* waiting = nullptr;
  // Takes the first waiting pair in stream order and then list order, which is priority order.
  // Stopping at one pair is what paces new checks to one a tick.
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
    // A pair thawed here is sent by the next tick, so the thaw itself has to keep the timer going.
    keep_going = unfreeze_next(agent);
  }

  uint64_t now = tarn_monotonic_ms();
  tick_count++;
  end_nomination_grace(agent, now);
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
      if (p->state != TARN_CHECK_IN_PROGRESS) continue;
      // This is how a failed conn_check_send shows up: the pair was put in progress but has no
      // message. Without this branch it would stay in progress for good.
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
      // With 600 ms and 3 retransmissions, a check sent at 0 is resent at about 600, 1800 and 4200
      // ms and times out at about 9000 ms.
      switch (stun_timer_refresh(&p->timer)) {
        case STUN_USAGE_TIMER_RETURN_TIMEOUT:
          tarn_debug("Agent %p : Retransmissions failed, giving up on connectivity check %p",
                     static_cast<void*>(agent), static_cast<void*>(p));
          // keep_going is left alone here, so the time-out of the last check can end the checking
          // in this same tick.
          set_pair_state(agent, p, TARN_CHECK_FAILED);
          forget_pair_transaction(agent, p);
          break;
        case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
          tarn_debug("Agent %p :STUN transaction retransmitted (timeout %dms).",
                     static_cast<void*>(agent), stun_timer_remainder(&p->timer));
          // Resends the bytes already in the pair's buffer, under the same transaction id, so an
          // answer to any of the copies matches.
          send_stun(p->local->sockptr, &p->remote->addr, &p->stun_message);
          p->next_tick_ms = now + stun_timer_remainder(&p->timer);
          keep_going = true;
          break;
        // The timer has not run out yet: nothing is sent and the due time is moved to what
        // remains.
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
    // Valid pairs exist, but fewer nominated ones than components. With 2 components, 1 nominated
    // pair and 3 valid ones without nomination the stream is awaiting; with 2 nominated pairs it
    // is not.
    bool awaiting = nominated < stream->n_components && waiting_for_nomination > 0;
    // The deadline belongs to the controlled wait. Leaving a stale one behind would cut short the
    // next wait.
    if (!awaiting || agent->controlling_mode) stream->nomination_deadline_ms = 0;
    if (awaiting && !agent->controlling_mode) {
      stream_going = still_awaiting_nomination(stream, frozen + in_progress + waiting_n > 0, now);
    } else if (awaiting) {
      stream_going = true;
      // The controlling side nominates by checking again: for each component the first valid pair
      // without the flag, the best by list order, goes out once more. Such pairs can stem from
      // checks sent in the controlled role.
      for (GSList* c = stream->components; c != nullptr; c = c->next) {
        Component* component = static_cast<Component*>(c->data);
        for (GSList* j = stream->conncheck_list; j != nullptr; j = j->next) {
          CandidateCheckPair* p = static_cast<CandidateCheckPair*>(j->data);
          if (p->component_id == component->id && !p->nominated &&
              (p->state == TARN_CHECK_SUCCEEDED || p->state == TARN_CHECK_DISCOVERED)) {
            tarn_debug("Agent %p : restarting check %p as the nominated pair.",
                       static_cast<void*>(agent), static_cast<void*>(p));
            // Set before initiate_check because that may only park the pair as waiting when ids
            // run short. The flag then stays on the pair until a later tick sends it.
            p->nominated = true;
            initiate_check(agent, p);
            break;
          }
        }
      }
    } else if (in_progress > 0) {
      // Requests in flight are enough to go on. Waiting and frozen pairs need no test here, as the
      // start of the tick has already set keep_going for them.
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

// Timer callback. When the lock is refused it returns false without reading the agent, which ends
// the source.
bool conn_check_tick(void* data) {
  TarnAgent* agent = static_cast<TarnAgent*>(data);
  if (!agent_lock_for_source("priv_conn_check_tick")) return false;
  bool go_on = conn_check_tick_unlocked(agent);
  // Returning false ends the source, but the agent's field must be dropped as well:
  // ensure_checks_running starts a new timer only while that field is null.
  if (!go_on) agent_source_stop(&agent->conncheck_timer_source);
  agent_unlock();
  return go_on;
}

void free_pairs(TarnAgent* agent, Stream* stream) {
  for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next)
    free_pair(agent, static_cast<CandidateCheckPair*>(i->data));
  g_slist_free(stream->conncheck_list);
  // The stream lives on after this call, so its list must read as empty and not point at freed
  // nodes.
  stream->conncheck_list = nullptr;
}

// Whether the address is one of the interface addresses in list.
bool is_address_in(const struct ifaddrs* list, const TarnAddress* address) {
  // Both sides are compared with port 0, so only the IP address counts. A null list gives false.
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
  // Without an interface list no address can match, and the answer is true only for a peer that
  // offers no host address beside loopback.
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

// The result of the send is not looked at: for a check, the pair's retransmission timer makes up
// for a message that got lost.
void send_stun(TarnSocket* socket, const TarnAddress* to, StunMessage* msg) {
  tarn_socket_send(socket, to, stun_message_length(msg),
                   reinterpret_cast<const char*>(msg->buffer));
}

void forget_pair_transaction(TarnAgent* agent, CandidateCheckPair* pair) {
  agent_forget_transaction(&agent->stun_agent, &pair->stun_message);
}

// Changes the state and logs it, nothing more. A caller that ends a check in flight must also
// forget its transaction, as the time-out branch of the tick does. kNames is indexed by the enum
// value, so its order must follow TarnCheckState, which starts at 1.
void set_pair_state(TarnAgent* agent, CandidateCheckPair* pair, TarnCheckState state) {
  static const char* const kNames[] = {"",       "WAITING",  "IN_PROGRESS", "SUCCEEDED",
                                       "FAILED", "FROZEN",   "CANCELED",    "DISCOVERED"};
  pair->state = state;
  tarn_debug("Agent %p : pair %p state %s", static_cast<void*>(agent), static_cast<void*>(pair),
             kNames[state]);
}

CandidateCheckPair* new_pair(TarnAgent* agent, unsigned int stream_id, Component* component,
                             TarnCandidate* local, TarnCandidate* remote, TarnCheckState state,
                             bool nominated) {
  // Zeroed memory matters: a null message buffer tells the tick and later senders that no request
  // is in flight.
  CandidateCheckPair* pair =
      static_cast<CandidateCheckPair*>(g_malloc0(sizeof(CandidateCheckPair)));
  pair->agent = agent;
  pair->stream_id = stream_id;
  pair->component_id = component->id;
  pair->local = local;
  pair->remote = remote;
  // Local foundation 1 and remote foundation 7 give 1:7. unfreeze_related compares this joined
  // text, so pairs are related only when both sides match.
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
  // The list is sorted, so the cut removes the lowest priorities: with a limit of 100 and 101
  // pairs, the one at index 100 goes. That can be the pair just added, so a caller must look it up
  // again before using it.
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

void initiate_check(TarnAgent* agent, CandidateCheckPair* pair) {
  if (stun_agent_free_ids(&agent->stun_agent) <= reserved_ids(agent)) {
    // Every id is in flight: the pair waits and a later tick sends it once
    // answers or time-outs have freed some, instead of failing it.
    tarn_debug("Agent %p : no free transaction id, pair %p waits", static_cast<void*>(agent),
               static_cast<void*>(pair));
    set_pair_state(agent, pair, TARN_CHECK_WAITING);
    return;
  }
  // State and a provisional due time are set before sending, because the tick recognises a failed
  // send only on a pair that is in progress.
  pair->next_tick_ms = tarn_monotonic_ms() + agent->timer_ta;
  set_pair_state(agent, pair, TARN_CHECK_IN_PROGRESS);
  pair->timer_restarted = false;
  conn_check_send(agent, pair);
}

// Thaws in three steps, each tried only when the one before found nothing: this stream's pairs of
// the same foundation, those of another stream if this one is connected, and last any frozen pair
// through unfreeze_next.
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
      // Runs to the end of this stream's list, so its matching pairs thaw together; the outer loop
      // then stops before the next stream.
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

void ensure_checks_running(TarnAgent* agent) {
  if (agent->conncheck_timer_source == nullptr) conn_check_schedule_next(agent);
}

// Compares candidate pointers, not addresses: two candidate objects with the same address count as
// different.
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
  // A server-reflexive candidate sends from its host candidate's socket, so its check would repeat
  // the one the host pair already makes.
  if (local->type == TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE && is_standard(agent)) return false;
  // A loopback address reaches only this host: such a pair could never work
  // and its unanswered check would hold readiness back for its whole life.
  // A relayed candidate's checks leave from the relay, not from its base.
  const TarnAddress* origin =
      local->type == TARN_CANDIDATE_TYPE_RELAYED ? &local->addr : &local->base_addr;
  if (tarn_address_is_loopback(origin) != tarn_address_is_loopback(&remote->addr)) return false;
  if (tarn_address_is_loopback(&remote->addr) && !peer_shares_this_host(component)) return false;
  Stream* stream = agent_find_stream(agent, stream_id);
  // A pair that is already listed is refused, which lets callers offer the same candidates
  // repeatedly.
  if (stream == nullptr || conn_check_find_pair(stream, local, remote) != nullptr) return false;
  add_new_check_pair(agent, stream, component, local, remote, TARN_CHECK_FROZEN, false);
  // A ready component falls back to connected while the new pair is unchecked; one still gathering
  // moves on to connecting.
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
    // A peer-reflexive local candidate shares the socket of its base, so pairing it would send the
    // same check twice.
    if (local->type == TARN_CANDIDATE_TYPE_PEER_REFLEXIVE) continue;
    if (conn_check_add_for_candidate_pair(agent, stream_id, component, local, remote)) added++;
  }
  return added;
}

// The mirror of conn_check_add_for_candidate, called as local candidates are found. A running
// keep-alive timer shows that checking has been started before; until then new pairs stay frozen
// for conn_check_schedule_next.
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
  // Thawing first gives the tick below a pair to send, so the first check leaves now and not one
  // timer interval later.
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
  // The timer may be running already, and a second source would double the pace of the checks.
  if (go_on && agent->conncheck_timer_source == nullptr) {
    agent->conncheck_timer_source =
        agent_timeout_add_with_context(agent, agent->timer_ta, conn_check_tick, agent);
  }
  // Started even when no checks remain, and left running when the check timer stops.
  if (agent->keepalive_timer_source == nullptr) {
    agent->keepalive_timer_source =
        agent_timeout_add_with_context(agent, agent->keepalive_interval_ms, keepalive_tick,
                                       agent);
  }
  tarn_debug("Agent %p : conn_check_schedule_next returning %d", static_cast<void*>(agent), go_on);
  return go_on;
}

// Pairs hold pointers to candidates and sockets, so this belongs before the streams are torn down.
void conn_check_free(TarnAgent* agent) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next)
    free_pairs(agent, static_cast<Stream*>(i->data));
  agent_source_stop(&agent->conncheck_timer_source);
}

// The check timer is left alone because other streams may still need it; with nothing to do it
// ends by itself at the next tick.
void conn_check_prune_stream(TarnAgent* agent, Stream* stream) { free_pairs(agent, stream); }
