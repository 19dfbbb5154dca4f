/*
 * Sends periodic traffic that keeps selected pairs and the host candidates' server bindings open.
 * A round visits each component of each stream; outside Google mode the packet for a selected pair
 * is sent and forgotten, while in Google mode it is a full connectivity check with its own
 * retransmission timer. That request's state lives in the selected pair's keepalive: a non-null
 * message buffer means an answer is awaited, and the retransmission tick and
 * handle_keepalive_response both go by it.
 */
#include "agent/keepalive.h"

#include <cstring>
#include <string>

#include "agent/check_credentials.h"
#include "agent/conncheck_priv.h"
#include "agent/discovery.h"
#include "stun/usages/bind.h"

namespace {

// Timer settings for the Google-mode check, the one keep-alive here that waits for an answer and
// can fail the component.
const unsigned kGoogleKeepaliveTimeoutMs = 1200;
const unsigned kGoogleKeepaliveRetransmissions = 6;

// Declared early because arming and ticking refer to each other.
bool keepalive_retransmissions_tick(void* data);

// Stops the previous source first, so at most one tick is pending per keep-alive. The tick returns
// false each time, which makes every arming a one-shot.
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
  // Without a name no check can be sent, but this counts as success: false would stop the
  // keep-alive timer for all components.
  if (username.empty()) return true;
  // The previous round's request is over: its slot must not leak.
  agent_forget_transaction(&agent->stun_agent, &keepalive->stun_message);
  size_t len = stun_usage_ice_conncheck_create(
      &agent->stun_agent, &keepalive->stun_message, keepalive->stun_buffer,
      sizeof(keepalive->stun_buffer), reinterpret_cast<const uint8_t*>(username.data()),
      username.size(), nullptr, 0, agent->controlling_mode, agent->controlling_mode,
      check_priority(pair->local), agent->tie_breaker, nullptr, agent_to_ice_compatibility(agent));
  if (len == 0) {
    // Marks that no request is outstanding, so the tick and the response handler do not touch a
    // message that was never completed.
    keepalive->stun_message.buffer = nullptr;
    return false;
  }
  stun_timer_start(&keepalive->timer, kGoogleKeepaliveTimeoutMs, kGoogleKeepaliveRetransmissions);
  send_stun(pair->local->sockptr, &pair->remote->addr, &keepalive->stun_message);
  // Cleared at sending, so that on timeout the flag tells whether media has arrived since; if so,
  // the missing answer is not taken as a lost peer.
  agent->media_received = false;
  arm_keepalive_retransmission(agent, keepalive);
  return true;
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
    // A temporary agent builds the request, so agent->stun_agent does not know the transaction.
    // The answer therefore reaches the inbound dispatcher as unmatched or malformed, and is
    // consumed there, in the second case with the help of from_stun_server.
    stun_agent_init(&stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, 0);
    size_t len = stun_bind_create(&stun_agent, &msg, buf, sizeof(buf));
    if (len == 0) continue;
    tarn_debug("Agent %p : resending STUN on %u to keep the candidate alive.",
               static_cast<void*>(agent), candidate->sockptr->fileno);
    tarn_socket_send(candidate->sockptr, &server, static_cast<unsigned>(len),
                     reinterpret_cast<const char*>(buf));
  }
}

// Takes no lock itself; keepalive_tick calls it with the lock held. A failure does not cut the
// round short: the other components still get their packets, and the result is reported at the
// end.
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
      // Relies on the order of the state values: those below READY are still connecting. Such a
      // component may already have a selected pair and then gets both kinds of keep-alive.
      if (component->state < TARN_COMPONENT_STATE_READY)
        send_stun_server_keepalives(agent, component);
    }
  }
  if (!ok) {
    tarn_debug("Agent %p : %s: stopping keepalive timer", static_cast<void*>(agent), __func__);
  }
  return ok;
}

bool keepalive_retransmissions_tick(void* data) {
  CandidatePairKeepalive* keepalive = static_cast<CandidatePairKeepalive*>(data);
  if (!agent_lock_for_source("priv_conn_keepalive_retransmissions_tick")) return false;
  TarnAgent* agent = keepalive->agent;
  agent_source_stop(&keepalive->tick_source);
  Stream* stream;
  Component* component;
  // A null buffer means that the answer came in, or that no request was completed, so the tick has
  // nothing left to do.
  if (keepalive->stun_message.buffer == nullptr ||
      !agent_find_component(agent, keepalive->stream_id, keepalive->component_id, &stream,
                            &component)) {
    agent_unlock();
    return false;
  }
  switch (stun_timer_refresh(&keepalive->timer)) {
    // The retransmissions are used up. The transaction is released in both cases, but the
    // component fails only if no media arrived in the meantime.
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
    // The timer is not due yet, so nothing is resent and the tick is armed again for the time that
    // remains.
    case STUN_USAGE_TIMER_RETURN_SUCCESS:
      arm_keepalive_retransmission(agent, keepalive);
      break;
  }
  agent_unlock();
  return false;
}

}  // namespace

bool from_stun_server(TarnAgent* agent, const TarnAddress* from) {
  TarnAddress server;
  return discovery_stun_server_address(agent, &server) && tarn_address_equal(&server, from);
}

// Runs one round at once, without locking. On failure it stops the periodic source, as
// keepalive_tick does.
void keepalive_round(TarnAgent* agent) {
  if (!keepalive_round_unlocked(agent)) agent_source_stop(&agent->keepalive_timer_source);
}

bool keepalive_tick(void* data) {
  TarnAgent* agent = static_cast<TarnAgent*>(data);
  if (!agent_lock_for_source("priv_conn_keepalive_tick")) return false;
  bool go_on = keepalive_round_unlocked(agent);
  if (!go_on) agent_source_stop(&agent->keepalive_timer_source);
  agent_unlock();
  // The return value decides whether the periodic source goes on.
  return go_on;
}

// Claims a response whose transaction id equals that of the outstanding Google-mode check.
// Stopping the tick and clearing the buffer ends the retransmissions; as with check responses,
// validation has already freed the transaction's slot.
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
