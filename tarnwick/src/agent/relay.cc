/*
 * Obtains relay allocations and keeps them alive. relay_add_discoveries queues one discovery item
 * per TURN server, relay_discovery_create_request builds its Allocate, and
 * relay_discovery_handle_response either queues the item again (other server, credentials wanted)
 * or finishes it. A success yields a relayed candidate and a refresh item in agent->refresh_list,
 * which alternates between a wait timer and a retransmitted Refresh until it fails or is pruned,
 * and then releases the allocation. relay_unwrap and relay_selected_pair serve the data path
 * through the candidate's TURN socket.
 */
#include "agent/relay.h"

#include <cstring>
#include <string>
#include <vector>

#include "agent/pending_request.h"
#include "socket/http.h"
#include "socket/pseudossl.h"
#include "socket/socks5.h"
#include "socket/tcp_bsd.h"
#include "socket/tcp_turn.h"
#include "socket/turn.h"
#include "socket/udp_bsd.h"
#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

// One allocation being kept alive. error_response points into error_buffer and at stun_agent in
// the same object, so an item must stay where it was created and cannot be copied.
struct _CandidateRefresh {
  TarnAgent* agent;
  TarnSocket* socket;        // the relayed candidate's TURN socket
  TarnSocket* relay_socket;  // the connection to the relay
  // A copy, because an alternate-server answer to another discovery can change turn->server while
  // this allocation stays where it was made.
  TarnAddress server;
  // Borrowed, and read for credentials by each refresh and by the final release, so it must
  // outlive the item.
  TurnServer* turn;
  Stream* stream;
  Component* component;
  StunAgent stun_agent;
  // Runs while waiting for the next refresh is due; tick_source runs while a refresh is
  // unanswered.
  GSource* timer_source;
  GSource* tick_source;
  StunTimer timer;
  uint8_t stun_buffer[TARN_RELAY_BUFFER_LEN];
  // A null buffer in here means that no refresh is in flight; response matching and the
  // retransmission tick both go by it.
  StunMessage stun_message;
  uint8_t error_buffer[TARN_RELAY_BUFFER_LEN];
  StunMessage error_response;
  // Set once error_response holds a REALM and NONCE, which later refreshes then reuse.
  bool has_error;
};

namespace {

const unsigned kRefreshTimeoutMs = 600;
const unsigned kRefreshRetransmissions = 3;

// The relay's credentials as sent: Base64-decoded for MSN and OC2007.
struct Credentials {
  std::string username;
  std::string password;
  // Both pointers lead into the strings, so the Credentials object has to live until the call
  // using them returns.
  const uint8_t* user() const { return reinterpret_cast<const uint8_t*>(username.data()); }
  const uint8_t* pass() const {
    // An empty password is passed on as null, not as a pointer to an empty string.
    return password.empty() ? nullptr : reinterpret_cast<const uint8_t*>(password.data());
  }
};

std::string decoded(const char* text) {
  if (text == nullptr) return std::string();
  size_t len = 0;
  unsigned char* bytes = g_base64_decode(text, &len);
  // Built with the explicit length, so decoded bytes that include a zero are kept whole.
  std::string out(reinterpret_cast<char*>(bytes), len);
  g_free(bytes);
  return out;
}

Credentials credentials_of(TarnAgent* agent, const TurnServer* turn) {
  Credentials c;
  if (agent_is_msn(agent)) {
    c.username = decoded(turn->username);
    c.password = decoded(turn->password);
  } else {
    // A null name or password simply leaves the string empty.
    if (turn->username != nullptr) c.username = turn->username;
    if (turn->password != nullptr) c.password = turn->password;
  }
  return c;
}

// Picks the attribute set, STUN dialect and credential style the relay expects in each mode. The
// refresh item later copies this agent from the discovery item, so what is chosen here governs
// refreshes too.
void init_relay_stun_agent(TarnAgent* agent, StunAgent* stun_agent) {
  switch (agent->compatibility) {
    case TARN_COMPATIBILITY_GOOGLE:
      stun_agent_init(stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                          STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
      break;
    case TARN_COMPATIBILITY_MSN:
    case TARN_COMPATIBILITY_WLM2009:
      stun_agent_init(stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS);
      break;
    case TARN_COMPATIBILITY_OC2007:
    case TARN_COMPATIBILITY_OC2007R2:
      stun_agent_init(stun_agent, STUN_OC2007_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_OC2007,
                      STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS |
                          STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES);
      break;
    default:
      stun_agent_init(stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                      STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS | STUN_AGENT_USAGE_ADD_SOFTWARE);
      break;
  }
  if (agent->software != nullptr) stun_agent_set_software(stun_agent, agent->software);
}

// A copy of an error answer that supplies REALM and NONCE for the retry,
// read with the keeper's own STUN agent; FALSE when it does not fit.
bool store_error(StunMessage* msg, StunAgent* owner, uint8_t* buffer, StunMessage* stored) {
  size_t len = stun_message_length(msg);
  if (len > TARN_RELAY_BUFFER_LEN) return false;
  memcpy(buffer, msg->buffer, len);
  *stored = *msg;
  // The struct copy still refers to msg's buffer and agent, which may be gone by the time of the
  // retry, so both are pointed at storage the keeper owns.
  stored->agent = owner;
  stored->buffer = buffer;
  stored->buffer_len = len;
  return true;
}

// A REALM missing on either side counts as different, which is what makes the first,
// unauthenticated request qualify for a retry after a 401.
bool same_realm(StunMessage* a, StunMessage* b) {
  uint16_t a_len = 0, b_len = 0;
  const void* ra = stun_message_find(a, STUN_ATTRIBUTE_REALM, &a_len);
  const void* rb = b != nullptr ? stun_message_find(b, STUN_ATTRIBUTE_REALM, &b_len) : nullptr;
  return ra != nullptr && rb != nullptr && a_len == b_len && memcmp(ra, rb, a_len) == 0;
}

// A 438, or a 401 whose REALM the request did not carry: retry with the
// answer's REALM and NONCE.
bool asks_for_credentials(StunMessage* answer, StunMessage* request) {
  int code = -1;
  if (stun_message_find_error(answer, &code) != STUN_MESSAGE_RETURN_SUCCESS ||
      !stun_message_has_attribute(answer, STUN_ATTRIBUTE_REALM)) {
    return false;
  }
  // A first request carries no REALM, so its 401 is retried. When the retry with that REALM gets a
  // 401 too, the credentials themselves were refused and asking again would loop. A 438 only means
  // that the nonce has expired, so it qualifies whatever the realm.
  return code == STUN_ERROR_STALE_NONCE ||
         (code == STUN_ERROR_UNAUTHORIZED && !same_realm(answer, request));
}

// The byte stream towards a TCP relay: through the proxy when one is set
// and its layer can be made, else direct; null when no connection opens.
TarnSocket* open_relay_stream(TarnAgent* agent, Stream* stream, const TurnServer* turn) {
  TarnAddress proxy;
  tarn_address_init(&proxy);
  if (agent->proxy_type != TARN_PROXY_TYPE_NONE && agent->proxy_ip != nullptr &&
      tarn_address_set_from_string(&proxy, agent->proxy_ip)) {
    tarn_address_set_port(&proxy, agent->proxy_port);
    // The connection goes to the proxy; the layer on top is given the relay's address to ask the
    // proxy for.
    TarnSocket* base = tarn_tcp_bsd_socket_new(agent->main_context, &proxy);
    if (base != nullptr) {
      agent_set_socket_tos(agent, base, stream->tos);
      TarnSocket* layer = nullptr;
      if (agent->proxy_type == TARN_PROXY_TYPE_HTTP) {
        layer = tarn_http_socket_new(base, &turn->server, agent->proxy_username,
                                     agent->proxy_password);
      } else if (agent->proxy_type == TARN_PROXY_TYPE_SOCKS5) {
        layer = tarn_socks5_socket_new(base, &turn->server, agent->proxy_username,
                                       agent->proxy_password);
      }
      if (layer != nullptr) return layer;
      // No layer took the connection over, because the proxy type is neither HTTP nor SOCKS5 or
      // because the layer could not be made. It is freed here before the direct attempt.
      tarn_socket_free(base);
    }
  }
  TarnSocket* direct = tarn_tcp_bsd_socket_new(agent->main_context, &turn->server);
  if (direct != nullptr) agent_set_socket_tos(agent, direct, stream->tos);
  return direct;
}

// The socket the Allocate goes out on; null to skip the relay.
TarnSocket* relay_socket_for(TarnAgent* agent, Stream* stream, Component* component,
                             TarnCandidate* host, const TurnServer* turn) {
  // UDP relays normally share the host candidate's socket. Google mode opens a separate one on the
  // same address and falls back to the shared one if that fails.
  if (turn->type == TARN_RELAY_TYPE_TURN_UDP) {
    if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
      TarnAddress local = host->addr;
      // Port 0 lets the system pick a free port, as the host candidate's socket already holds its
      // own.
      tarn_address_set_port(&local, 0);
      TarnSocket* sock = tarn_udp_bsd_socket_new(&local);
      if (sock != nullptr) {
        agent_set_socket_tos(agent, sock, stream->tos);
        component->sockets = g_slist_append(component->sockets, sock);
        component_attach_socket(agent, stream->id, component, sock);
        return sock;
      }
    }
    return host->sockptr;
  }
  TarnSocket* base = open_relay_stream(agent, stream, turn);
  if (base == nullptr) {
    tarn_debug("Agent %p : relay server unreachable, skipped", static_cast<void*>(agent));
    return nullptr;
  }
  // The order of the layers matters: the connection at the bottom, the optional pseudo-SSL layer
  // on it, and the TURN layer outermost, since that is the socket the item sends on and the
  // component listens to.
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE && turn->type == TARN_RELAY_TYPE_TURN_TLS)
    base = tarn_pseudossl_socket_new(base);
  TarnSocket* sock = tarn_tcp_turn_socket_new(base, agent_to_turn_compatibility(agent));
  component->sockets = g_slist_append(component->sockets, sock);
  component_attach_socket(agent, stream->id, component, sock);
  return sock;
}

// ---- refresh items ------------------------------------------------------------

size_t create_refresh(CandidateRefresh* r, int32_t lifetime) {
  Credentials c = credentials_of(r->agent, r->turn);
  return stun_usage_turn_create_refresh(&r->stun_agent, &r->stun_message, r->stun_buffer,
                                        sizeof(r->stun_buffer),
                                        r->has_error ? &r->error_response : nullptr, lifetime,
                                        c.user(), c.username.size(), c.pass(),
                                        c.password.size(),
                                        agent_to_turn_compatibility(r->agent));
}

// Sends the bytes already in stun_buffer, so a retransmission keeps its transaction id and an
// answer to any copy matches.
void send_refresh_message(CandidateRefresh* r) {
  tarn_socket_send(r->relay_socket, &r->server, stun_message_length(&r->stun_message),
                   reinterpret_cast<const char*>(r->stun_buffer));
}

// Deletes the item but leaves agent->refresh_list alone; callers take it off the list or replace
// the list.
void free_refresh_item(CandidateRefresh* r) {
  // Both sources carry r as their data and must be stopped before it is deleted.
  agent_source_stop(&r->timer_source);
  agent_source_stop(&r->tick_source);
  agent_forget_transaction(&r->stun_agent, &r->stun_message);
  // Release the allocation: a refresh with lifetime 0, not waited for.
  if (create_refresh(r, 0) > 0) {
    tarn_debug("Agent %p : Releasing allocation", static_cast<void*>(r->agent));
    StunTransactionId id;
    stun_message_id(&r->stun_message, id);
    // The item is about to go and nobody will match the answer, so the new transaction is dropped
    // before the message is even sent.
    stun_agent_forget_transaction(&r->stun_agent, id);
    send_refresh_message(r);
    // No retransmission can follow once the item is deleted, so over a lossy socket a second copy
    // goes out now.
    if (!tarn_socket_is_reliable(r->relay_socket)) send_refresh_message(r);
  }
  delete r;
}

// r is gone after this call.
void refresh_prune_item(TarnAgent* agent, CandidateRefresh* r) {
  agent->refresh_list = g_slist_remove(agent->refresh_list, r);
  free_refresh_item(r);
}

// Declared ahead because arm_retransmission schedules this callback and the callback arms it
// again.
bool refresh_retransmissions_tick(void* data);

void arm_retransmission(CandidateRefresh* r) {
  // Stopping the old source first keeps a single tick per item; overwriting the handle would leave
  // one running that nothing could stop.
  agent_source_stop(&r->tick_source);
  r->tick_source = agent_timeout_add_with_context(r->agent, stun_timer_remainder(&r->timer),
                                                  refresh_retransmissions_tick, r);
}

// Starts a new refresh in place of one still in flight: its tick is stopped and its transaction
// forgotten before the buffer is reused. The stored REALM and NONCE go along once has_error is
// set.
void send_refresh(CandidateRefresh* r) {
  tarn_debug("Agent %p : Sending allocate Refresh %d", static_cast<void*>(r->agent),
             r->has_error ? 1 : 0);
  agent_source_stop(&r->tick_source);
  agent_forget_transaction(&r->stun_agent, &r->stun_message);
  if (create_refresh(r, -1) == 0) {
    // Marks that nothing is in flight, so no response is matched to a request that was never sent.
    r->stun_message.buffer = nullptr;
    return;
  }
  stun_timer_start(&r->timer, kRefreshTimeoutMs, kRefreshRetransmissions);
  send_refresh_message(r);
  arm_retransmission(r);
}

// Fires once: the source is stopped, false is returned, and the next one is armed only by a
// successful answer. r is not read until the lock is granted.
bool refresh_tick(void* data) {
  CandidateRefresh* r = static_cast<CandidateRefresh*>(data);
  if (!agent_lock_for_source("priv_turn_allocate_refresh_tick")) return false;
  agent_source_stop(&r->timer_source);
  send_refresh(r);
  agent_unlock();
  return false;
}

bool refresh_retransmissions_tick(void* data) {
  CandidateRefresh* r = static_cast<CandidateRefresh*>(data);
  if (!agent_lock_for_source("priv_turn_allocate_refresh_retransmissions_tick")) return false;
  agent_source_stop(&r->tick_source);
  // The request may have been answered already; then there is nothing left to resend.
  if (r->stun_message.buffer != nullptr) {
    switch (stun_timer_refresh(&r->timer)) {
      case STUN_USAGE_TIMER_RETURN_TIMEOUT:
        agent_forget_transaction(&r->stun_agent, &r->stun_message);
        // The relay stayed silent through all retransmissions, so the item is given up. This
        // deletes r, hence the return without touching it again.
        refresh_prune_item(r->agent, r);
        agent_unlock();
        return false;
      case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
        send_refresh_message(r);
        arm_retransmission(r);
        break;
      // The current wait has not run out yet, so the tick is armed for the remainder without
      // sending.
      case STUN_USAGE_TIMER_RETURN_SUCCESS:
        arm_retransmission(r);
        break;
    }
  }
  agent_unlock();
  return false;
}

// Replaces any timer already set, so an item has one refresh due at a time.
void start_refresh_timer(CandidateRefresh* r, uint32_t lifetime) {
  agent_source_stop(&r->timer_source);
  unsigned interval = relay_refresh_interval_ms(lifetime);
  r->timer_source = agent_timeout_add_with_context(r->agent, interval, refresh_tick, r);
  tarn_debug("Agent %p : Adding new refresh candidate %p with timeout %d",
             static_cast<void*>(r->agent), static_cast<void*>(r), interval);
}

void add_refresh_item(TarnAgent* agent, CandidateDiscovery* item, TarnCandidate* relayed,
                      uint32_t lifetime) {
  // Value-initialised, so both sources are null, no request counts as in flight and has_error is
  // false until set below.
  CandidateRefresh* r = new CandidateRefresh();
  r->agent = agent;
  r->socket = relayed->sockptr;
  r->relay_socket = item->socket;
  r->server = item->server;
  r->turn = item->turn;
  r->stream = item->stream;
  r->component = item->component;
  // Copied by value, so the refresh goes on independently once the discovery item is gone.
  r->stun_agent = item->stun_agent;
  // Keeping the REALM and NONCE that won the allocation lets the first refresh carry them and
  // spares it a 401 round trip.
  if (item->has_error) r->has_error = store_error(&item->error_response, &r->stun_agent,
                                                  r->error_buffer, &r->error_response);
  agent->refresh_list = g_slist_append(agent->refresh_list, r);
  start_refresh_timer(r, lifetime);
}

// Returns the item to the unscheduled ones; the counter must rise together with clearing pending.
// Callers first set what differs next time, a new server or the stored error.
void item_send_again(TarnAgent* agent, CandidateDiscovery* item) {
  item->stun_message.buffer = nullptr;
  item->pending = false;
  agent->discovery_unsched_items++;
}

}  // namespace

// The interval leaves a minute to spare before expiry: 600 seconds give 540000 ms. At 60 or less
// that margin would be gone, so 60 gives 30000 ms, and 0 or 1 gives 1000 ms.
unsigned int relay_refresh_interval_ms(uint32_t lifetime) {
  if (lifetime > 60) return (lifetime - 60) * 1000;
  // Short lifetimes: refresh halfway, at least every second.
  return lifetime >= 2 ? lifetime * 500 : 1000;
}

// The same value is used for building requests, reading answers and creating the TURN stream
// socket, which keeps the three in one dialect.
StunUsageTurnCompatibility agent_to_turn_compatibility(TarnAgent* agent) {
  switch (agent->compatibility) {
    case TARN_COMPATIBILITY_GOOGLE: return STUN_USAGE_TURN_COMPATIBILITY_GOOGLE;
    case TARN_COMPATIBILITY_MSN:
    case TARN_COMPATIBILITY_WLM2009: return STUN_USAGE_TURN_COMPATIBILITY_MSN;
    case TARN_COMPATIBILITY_OC2007:
    case TARN_COMPATIBILITY_OC2007R2: return STUN_USAGE_TURN_COMPATIBILITY_OC2007;
    default: return STUN_USAGE_TURN_COMPATIBILITY_RFC5766;
  }
}

void relay_add_discoveries(TarnAgent* agent, Stream* stream, Component* component,
                           TarnCandidate* host) {
  for (GSList* i = component->turn_servers; i != nullptr; i = i->next) {
    TurnServer* turn = static_cast<TurnServer*>(i->data);
    TarnSocket* sock = relay_socket_for(agent, stream, component, host, turn);
    // An unreachable relay is passed over, and the servers after it still get their item.
    if (sock == nullptr) continue;
    CandidateDiscovery* item =
        static_cast<CandidateDiscovery*>(g_malloc0(sizeof(CandidateDiscovery)));
    item->agent = agent;
    item->type = TARN_CANDIDATE_TYPE_RELAYED;
    item->socket = sock;
    // Copied, so that an alternate-server answer can redirect the item.
    item->server = turn->server;
    item->turn = turn;
    item->stream = stream;
    item->component = component;
    init_relay_stun_agent(agent, &item->stun_agent);
    tarn_debug("Agent %p : Adding new relay-rflx candidate discovery %p\n",
               static_cast<void*>(agent), static_cast<void*>(item));
    agent->discovery_list = g_slist_append(agent->discovery_list, item);
    agent->discovery_unsched_items++;
  }
}

// The first Allocate goes out without REALM and NONCE; after a challenge, has_error makes the
// stored answer supply them.
size_t relay_discovery_create_request(TarnAgent* agent, CandidateDiscovery* item) {
  Credentials c = credentials_of(agent, item->turn);
  return stun_usage_turn_create(&item->stun_agent, &item->stun_message, item->stun_buffer,
                                sizeof(item->stun_buffer),
                                item->has_error ? &item->error_response : nullptr,
                                STUN_USAGE_TURN_REQUEST_PORT_NORMAL, -1, -1, c.user(),
                                c.username.size(), c.pass(), c.password.size(),
                                agent_to_turn_compatibility(agent));
}

void relay_discovery_handle_response(TarnAgent* agent, CandidateDiscovery* item,
                                     StunMessage* msg) {
  struct sockaddr_storage relayed, mapped, alternate;
  socklen_t relayed_len = sizeof(relayed), mapped_len = sizeof(mapped),
            alternate_len = sizeof(alternate);
  // Preset, so the default stands if the answer gives no lifetime.
  uint32_t bandwidth = 0, lifetime = TARN_RELAY_DEFAULT_LIFETIME;
  StunUsageTurnReturn res =
      stun_turn_process(msg, &relayed, &relayed_len, &mapped, &mapped_len, &alternate,
                        &alternate_len, &bandwidth, &lifetime, agent_to_turn_compatibility(agent));
  tarn_debug("Agent %p : stun_turn_process/disc for %p res %d.", static_cast<void*>(agent),
             static_cast<void*>(item), static_cast<int>(res));
  switch (res) {
    case STUN_USAGE_TURN_RETURN_ALTERNATE_SERVER:
      tarn_address_set_from_sockaddr(&item->server, reinterpret_cast<struct sockaddr*>(&alternate));
      // The shared server entry moves too, because relay_unwrap recognises relayed packets by
      // comparing their source with it.
      item->turn->server = item->server;
      item_send_again(agent, item);
      return;
    case STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS:
    case STUN_USAGE_TURN_RETURN_RELAY_SUCCESS: {
      // Only datagram sockets give a server-reflexive candidate; over a stream the mapped address
      // belongs to the connection to the relay, which peers cannot use.
      if (res == STUN_USAGE_TURN_RETURN_MAPPED_SUCCESS && !tarn_socket_is_reliable(item->socket)) {
        TarnAddress addr;
        tarn_address_init(&addr);
        tarn_address_set_from_sockaddr(&addr, reinterpret_cast<struct sockaddr*>(&mapped));
        discovery_add_server_reflexive_candidate(agent, item->stream->id, item->component->id,
                                                 &addr, item->socket);
      }
      TarnAddress addr;
      tarn_address_init(&addr);
      tarn_address_set_from_sockaddr(&addr, reinterpret_cast<struct sockaddr*>(&relayed));
      TarnCandidate* candidate = discovery_add_relay_candidate(
          agent, item->stream->id, item->component->id, &addr, item->socket, item->turn);
      // Without a candidate nothing would use the allocation, so it gets no refresh item; the
      // discovery is finished either way.
      if (candidate != nullptr) {
        if (agent->compatibility == TARN_COMPATIBILITY_OC2007 ||
            agent->compatibility == TARN_COMPATIBILITY_OC2007R2) {
          // These modes need the realm and connection id from the answer on the TURN socket, and
          // msg is at hand only now.
          tarn_turn_socket_set_realm(candidate->sockptr, msg);
          tarn_turn_socket_set_ms_connection_id(candidate->sockptr, msg);
        }
        add_refresh_item(agent, item, candidate, lifetime);
      }
      item->stun_message.buffer = nullptr;
      item->done = true;
      return;
    }
    case STUN_USAGE_TURN_RETURN_ERROR: {
      bool long_term = agent->compatibility == TARN_COMPATIBILITY_RFC5245 ||
                       agent->compatibility == TARN_COMPATIBILITY_OC2007 ||
                       agent->compatibility == TARN_COMPATIBILITY_OC2007R2;
      // The check reads the REALM of the request just answered, so it has to run before
      // item_send_again clears that message. In the other modes, or when the error does not fit
      // the buffer, the item ends without a candidate.
      if (long_term && asks_for_credentials(msg, &item->stun_message) &&
          store_error(msg, &item->stun_agent, item->error_buffer, &item->error_response)) {
        item->has_error = true;
        item_send_again(agent, item);
        return;
      }
      item->stun_message.buffer = nullptr;
      item->done = true;
      return;
    }
    // The item is left untouched, so its request still counts as unanswered.
    case STUN_USAGE_TURN_RETURN_INVALID:
      return;
  }
}

// matched tells that some item's agent recognised the message, not that it validated; the returned
// status says that.
StunValidationStatus refresh_validate(TarnAgent* agent, Stream* stream, Component* component,
                                      TarnSocket* socket, StunMessage* msg, const uint8_t* buf,
                                      size_t len, bool* matched) {
  void* item = nullptr;
  StunValidationStatus status = pending_request_validate(
      agent->refresh_list, stream, component, socket,
      [](void* data, Stream* s, Component* c, TarnSocket* sock) -> StunAgent* {
        CandidateRefresh* r = static_cast<CandidateRefresh*>(data);
        // A message may be reported on the connection to the relay or on the TURN socket above it,
        // so either one identifies the item.
        bool mine = r->stream == s && r->component == c && (r->relay_socket == sock || r->socket == sock);
        return mine ? &r->stun_agent : nullptr;
      },
      msg, buf, len, &item);
  *matched = item != nullptr;
  return status;
}

// Returns true as soon as the id belongs to a refresh, whatever becomes of the item, so the caller
// can stop looking. An answer that is neither success nor error leaves the retransmissions
// running.
bool refresh_handle_response(TarnAgent* agent, StunMessage* msg) {
  CandidateRefresh* r = static_cast<CandidateRefresh*>(
      pending_request_find(agent->refresh_list, msg, [](void* data) -> StunMessage* {
        CandidateRefresh* item = static_cast<CandidateRefresh*>(data);
        return item->stun_message.buffer == nullptr ? nullptr : &item->stun_message;
      }));
  if (r == nullptr) return false;
  uint32_t lifetime = TARN_RELAY_DEFAULT_LIFETIME;
  StunUsageTurnReturn res =
      stun_turn_refresh_process(msg, &lifetime, agent_to_turn_compatibility(agent));
  tarn_debug("Agent %p : stun_turn_refresh_process for %p res %d.", static_cast<void*>(agent),
             static_cast<void*>(r), static_cast<int>(res));
  if (res == STUN_USAGE_TURN_RETURN_RELAY_SUCCESS) {
    // Answered: the retransmission tick ends and the wait timer takes over with the lifetime just
    // granted.
    agent_source_stop(&r->tick_source);
    r->stun_message.buffer = nullptr;
    start_refresh_timer(r, lifetime);
  } else if (res == STUN_USAGE_TURN_RETURN_ERROR) {
    // Only RFC5245 mode renews its credentials here. The comparison needs the request's REALM, so
    // it comes before the buffer is cleared.
    if (agent->compatibility == TARN_COMPATIBILITY_RFC5245 &&
        asks_for_credentials(msg, &r->stun_message) &&
        store_error(msg, &r->stun_agent, r->error_buffer, &r->error_response)) {
      r->has_error = true;
      r->stun_message.buffer = nullptr;
      send_refresh(r);
    } else {
      r->stun_message.buffer = nullptr;
      // The relay refused the refresh, so the item goes; r must not be used after this.
      refresh_prune_item(agent, r);
    }
  }
  return true;
}

void refresh_free(TarnAgent* agent) {
  GSList* items = agent->refresh_list;
  // Detached first, so the agent's list never shows an item that has been deleted.
  agent->refresh_list = nullptr;
  for (GSList* i = items; i != nullptr; i = i->next)
    free_refresh_item(static_cast<CandidateRefresh*>(i->data));
  g_slist_free(items);
}

// Must run while the stream and its TURN servers still exist, as the stream id is read and each
// release needs credentials. The survivors are gathered in a new list in their old order, which
// avoids unlinking during the walk.
void refresh_prune_stream(TarnAgent* agent, unsigned int stream_id) {
  GSList* kept = nullptr;
  for (GSList* i = agent->refresh_list; i != nullptr; i = i->next) {
    CandidateRefresh* r = static_cast<CandidateRefresh*>(i->data);
    if (r->stream->id == stream_id) {
      free_refresh_item(r);
    } else {
      kept = g_slist_append(kept, r);
    }
  }
  g_slist_free(agent->refresh_list);
  agent->refresh_list = kept;
}

// Strips the relay's wrapping from a received packet in place. On return socket and from name the
// socket and sender the TURN layer reports, and the result is the new length. A packet that is not
// from a relay comes back unchanged with len.
int relay_unwrap(TarnAgent* agent, Component* component, TarnSocket** socket, TarnAddress* from,
                 char* buf, unsigned int buf_len, int len) {
  bool from_relay = false;
  for (GSList* i = component->turn_servers; i != nullptr && !from_relay; i = i->next)
    from_relay = tarn_address_equal(&static_cast<TurnServer*>(i->data)->server, from);
  if (!from_relay) return len;
  tarn_debug("Agent %p : Packet received from TURN server candidate.", static_cast<void*>(agent));
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* candidate = static_cast<TarnCandidate*>(i->data);
    if (candidate->type != TARN_CANDIDATE_TYPE_RELAYED || candidate->sockptr == nullptr ||
        candidate->sockptr->fileno != (*socket)->fileno ||
        !tarn_turn_socket_has_server(candidate->sockptr, from)) {
      continue;
    }
    // Scratch space kept per thread, so its memory is reused from packet to packet.
    thread_local std::vector<char> out;
    out.resize(buf_len);
    // Work on copies, because the parser reads the relay's address from the original while it
    // writes the sender's.
    TarnAddress source = *from;
    TarnSocket* receiver = *socket;
    int n = tarn_turn_socket_parse_recv(candidate->sockptr, &receiver, &source, buf_len,
                                        out.data(), from, buf, static_cast<unsigned>(len));
    // Parsing into a second buffer and copying back keeps buf intact while it is read. With n at
    // zero or below buf still holds the wrapped bytes, so the caller must go by the return value.
    if (n > 0) memcpy(buf, out.data(), static_cast<size_t>(n));
    *socket = receiver;
    *from = source;
    return n;
  }
  // A relay packet that no relayed candidate claims is passed on as it came, such as the answer to
  // an Allocate, which arrives before its candidate exists.
  return len;
}

// Tells the TURN socket which peer the component now talks to. Does nothing when the component is
// unknown, has no selected pair, or sends from a candidate that is not relayed.
void relay_selected_pair(TarnAgent* agent, unsigned int stream_id, unsigned int component_id) {
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, nullptr, &component)) return;
  CandidatePair* pair = &component->selected_pair;
  if (pair->local == nullptr || pair->remote == nullptr ||
      pair->local->type != TARN_CANDIDATE_TYPE_RELAYED || pair->local->sockptr == nullptr) {
    return;
  }
  tarn_turn_socket_set_peer(pair->local->sockptr, &pair->remote->addr);
}
