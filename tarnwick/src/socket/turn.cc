/*
 * Relays datagrams to peers through one TURN server in five protocol dialects. turn_send wraps
 * data as ChannelData or sends it raw once the peer is in channels; otherwise it builds a Send
 * message, which under RFC 5766 waits in queued until the peer's permission is settled.
 * tarn_turn_socket_parse_recv unwraps incoming data and passes answers to the handlers that
 * advance TurnPriv. One binding request at a time is in flight, in binding_msg; current_binding is
 * the peer being set up, and pending_peers wait behind it. Timer callbacks take the agent lock
 * before touching this state.
 */
#include "socket/turn.h"

#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <deque>
#include <list>
#include <map>
#include <string>
#include <vector>

#include "mainloop/source_stop.h"
#include "socket/agent_lock.h"
#include "tarnwick/mainloop/gsource.h"
#include "stun/usages/timer.h"
#include "tarnwick/util/gbase64.h"
#include "socket/layer.h"
#include "util/debug.h"
#include "tarnwick/util/gmem.h"

namespace {

// A Send request is forgotten this long after it went out.
const unsigned kSendRequestForgetMs = 8000;
// Remembered Send requests kept below the STUN agent's saved-id capacity,
// so a burst of unlocked data never runs out of transaction slots.
const size_t kMaxRememberedSends = STUN_AGENT_MAX_SAVED_IDS - 8;
// A renewal is asked for 540 s after the server confirmed a binding and has 60 s more to succeed:
// 600 s in all, the lifetime RFC 5766 gives a channel binding.
const unsigned kChannelRenewSeconds = 540;
const unsigned kChannelExpirySeconds = 60;
// Shorter than the 300 s lifetime of a permission in RFC 5766, so a permission is asked for again
// before the server lets it lapse.
const unsigned kPermissionRenewSeconds = 240;
// Room for every attribute a relay message carries besides its payload,
// username and realm (header, cookie, addresses, options, MS attributes,
// channel number, integrity, fingerprint and paddings).
const size_t kMessageOverhead = 256;
// Longest realm tarn_turn_socket_set_realm accepts. Requests that echo a response reserve twice
// this, for REALM and NONCE together.
const size_t kMaxRealm = 128;
// An MS-SEQUENCE-NUMBER value is these 20 bytes followed by a 4-byte big-endian counter, 24 bytes
// in all.
const size_t kMsConnectionIdLen = 20;

struct TurnPriv;

// A peer with its channel number, or with channel 0 in the dialects that have no channels. A
// binding is held either by channels or by current_binding, not by both, so that it is freed once.
struct ChannelBinding {
  TarnAddress peer;
  uint16_t channel;
  // Set when a renewal falls due and cleared when it is confirmed. process_pending_peers looks for
  // it once no request is in flight.
  bool renew;
  // Serves first as the renewal timer and then as the expiry timer. Its callback data is the
  // binding itself, so free_binding stops it before the delete.
  GSource* timeout_source;
  TurnPriv* priv;
};

// A request in flight with its retransmission timer.
struct PendingRequest {
  // The message is built inside this storage, so the vector must not be resized, nor the request
  // copied, while the message is in use.
  std::vector<uint8_t> buffer;
  StunMessage message;
  StunTimer timer;
  TarnAddress peer;
};

// Ties the transaction id of a classic Send request to the timer that forgets it.
struct SentSend {
  StunTransactionId id;
  GSource* source;
  TurnPriv* priv;
};

struct TurnPriv {
  GMainContext* context;
  StunAgent agent;
  // Bindings the server has confirmed, the ones turn_send uses. Without channel numbers, lock_peer
  // replaces the whole list with a single entry.
  std::list<ChannelBinding*> channels;
  std::deque<TarnAddress> pending_peers;
  // The binding being set up. While it is set, set_peer queues further peers.
  ChannelBinding* current_binding;
  PendingRequest* binding_msg;
  std::list<PendingRequest*> permission_msgs;
  GSource* binding_tick;
  GSource* permission_tick;
  // Not freed by turn_close, unlike the base of the TCP framing layer.
  TarnSocket* base;
  TarnAddress server;
  std::string username;
  std::string password;
  StunUsageTurnCompatibility compatibility;
  std::list<SentSend*> sent_sends;
  std::string realm;
  uint8_t ms_connection_id[kMsConnectionIdLen];
  uint32_t ms_sequence;
  bool ms_connection_id_valid;
  std::vector<TarnAddress> permissions;
  // Peers whose CreatePermission is unanswered. install_permission moves a peer from here to
  // permissions.
  std::vector<TarnAddress> pending_permissions;
  // Finished Send indications for each peer, under its address_key, waiting for install_permission
  // to release them.
  std::map<std::string, std::deque<std::vector<uint8_t>>> queued;
  GSource* permission_timer;
  // Holds the datagram last built by build_send or send_channel_data; the next build overwrites
  // it.
  std::vector<uint8_t> scratch;
};

TurnPriv* priv_of(TarnSocket* sock) { return static_cast<TurnPriv*>(sock->priv); }

size_t pad4(size_t len) { return (len + 3) & ~static_cast<size_t>(3); }

void write16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }

bool has_channels(const TurnPriv* priv) {
  return priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_DRAFT9 ||
         priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_RFC5766;
}

bool is_msn(const TurnPriv* priv) {
  return priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_MSN ||
         priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_OC2007;
}

// An empty password gives a null key. Otherwise the pointer refers to the string's own storage and
// is good as long as the password is unchanged.
const uint8_t* key_of(const TurnPriv* priv) {
  return priv->password.empty() ? nullptr
                                : reinterpret_cast<const uint8_t*>(priv->password.data());
}

// The port is part of the key, so two peers behind one address get separate queues.
std::string address_key(const TarnAddress* addr) {
  char text[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(addr, text);
  return std::string(text) + ":" + std::to_string(tarn_address_get_port(addr));
}

void to_storage(const TarnAddress* addr, struct sockaddr_storage* ss) {
  memset(ss, 0, sizeof(*ss));
  tarn_address_copy_to_sockaddr(addr, reinterpret_cast<struct sockaddr*>(ss));
}

bool contains(const std::vector<TarnAddress>& list, const TarnAddress* addr) {
  for (const TarnAddress& a : list)
    if (tarn_address_equal(&a, addr)) return true;
  return false;
}

void remove_address(std::vector<TarnAddress>* list, const TarnAddress* addr) {
  for (auto i = list->begin(); i != list->end();) {
    i = tarn_address_equal(&*i, addr) ? list->erase(i) : i + 1;
  }
}

// Appends an attribute whose length field holds the real length and whose
// padding is zero: classic relays would otherwise read the padding as part
// of the value (DATA would not arrive byte-exact).
bool append_exact(StunMessage* msg, StunAttribute type, const void* data, size_t len) {
  // The growth of the message, less the attribute header, is the space really reserved. Five bytes
  // in an aligned message reserve 8: five are copied and three zeroed. Without alignment nothing
  // is left to zero.
  size_t before = stun_message_length(msg);
  uint8_t* value = static_cast<uint8_t*>(stun_message_append(msg, type, len));
  if (value == nullptr) return false;
  size_t padded = stun_message_length(msg) - before - STUN_ATTRIBUTE_HEADER_LENGTH;
  if (len > 0) memcpy(value, data, len);
  memset(value + len, 0, padded - len);
  // The attribute header is a 16-bit type and then a 16-bit length, so the length sits two bytes
  // before the value.
  write16(value - 2, static_cast<uint16_t>(len));
  return true;
}

bool append_address(StunMessage* msg, StunAttribute type, const TarnAddress* addr, bool xored) {
  struct sockaddr_storage ss;
  to_storage(addr, &ss);
  socklen_t len = tarn_address_sockaddr_len(addr);
  StunMessageReturn r = xored ? stun_message_append_xor_addr(msg, type, &ss, len)
                              : stun_message_append_addr(msg, type,
                                                         reinterpret_cast<struct sockaddr*>(&ss),
                                                         len);
  return r == STUN_MESSAGE_RETURN_SUCCESS;
}

bool append_username(TurnPriv* priv, StunMessage* msg) {
  return priv->username.empty() ||
         append_exact(msg, STUN_ATTRIBUTE_USERNAME, priv->username.data(), priv->username.size());
}

// OC2007: MS-SEQUENCE-NUMBER (connection id, then the increased number).
bool append_ms_sequence(TurnPriv* priv, StunMessage* msg) {
  // Until the server has supplied a connection id there is nothing to number, and the message goes
  // without the attribute.
  if (!priv->ms_connection_id_valid) return true;
  uint8_t value[kMsConnectionIdLen + 4];
  memcpy(value, priv->ms_connection_id, kMsConnectionIdLen);
  // After a stored 7 this message carries 8. The count also advances when a later step fails to
  // build the message, so numbers may be skipped but not repeated.
  uint32_t seq = ++priv->ms_sequence;
  value[20] = static_cast<uint8_t>(seq >> 24);
  value[21] = static_cast<uint8_t>(seq >> 16);
  value[22] = static_cast<uint8_t>(seq >> 8);
  value[23] = static_cast<uint8_t>(seq);
  return append_exact(msg, STUN_ATTRIBUTE_MS_SEQUENCE_NUMBER, value, sizeof(value));
}

bool append_realm(TurnPriv* priv, StunMessage* msg) {
  return priv->realm.empty() ||
         append_exact(msg, STUN_ATTRIBUTE_REALM, priv->realm.data(), priv->realm.size());
}

// Copies REALM and NONCE of a response that asked for them.
bool append_realm_nonce_of(StunMessage* msg, StunMessage* response) {
  // A first request has no response to copy from and goes without both attributes. A response that
  // lacks one of them is no failure either.
  if (response == nullptr) return true;
  for (StunAttribute type : {STUN_ATTRIBUTE_REALM, STUN_ATTRIBUTE_NONCE}) {
    uint16_t len;
    const void* value = stun_message_find(response, type, &len);
    if (value != nullptr && !append_exact(msg, type, value, len)) return false;
  }
  return true;
}

bool send_to_server(TurnPriv* priv, const uint8_t* data, size_t len) {
  return tarn_socket_send(priv->base, &priv->server, static_cast<unsigned>(len),
                          reinterpret_cast<const char*>(data));
}

bool send_request(TurnPriv* priv, PendingRequest* request) {
  return send_to_server(priv, request->buffer.data(), stun_message_length(&request->message));
}

GSource* add_timeout(TurnPriv* priv, unsigned ms, GSourceFunc fn, void* data) {
  // The callback gets data as a raw pointer, so whoever frees data must stop the source first.
  GSource* source = g_timeout_source_new(ms);
  g_source_set_callback(source, fn, data, nullptr);
  g_source_attach(source, priv->context);
  return source;
}

void start_request_timer(TurnPriv* priv, PendingRequest* request) {
  // A reliable base delivers the request by itself, so the timer just waits for the answer; on a
  // datagram base it also calls for retransmissions.
  if (tarn_socket_is_reliable(priv->base)) {
    stun_timer_start_reliable(&request->timer, STUN_TIMER_DEFAULT_RELIABLE_TIMEOUT);
  } else {
    stun_timer_start(&request->timer, STUN_TIMER_DEFAULT_TIMEOUT,
                     STUN_TIMER_DEFAULT_MAX_RETRANSMISSIONS);
  }
}

// Takes ownership of the request and accepts null. The id has to be read before the delete, since
// the message lives inside the request.
void forget_request(TurnPriv* priv, PendingRequest* request) {
  if (request == nullptr) return;
  StunTransactionId id;
  stun_message_id(&request->message, id);
  stun_agent_forget_transaction(&priv->agent, id);
  delete request;
}

bool same_id(StunMessage* a, StunMessage* b) {
  StunTransactionId ia, ib;
  stun_message_id(a, ia);
  stun_message_id(b, ib);
  return memcmp(ia, ib, sizeof(ia)) == 0;
}

// --- Send requests remembered until their response or 8 s ------------------

void drop_sent_send(TurnPriv* priv, SentSend* sent, bool forget) {
  // forget is false when stun_agent_validate has just matched an answer to this id. On the timer,
  // capacity and close paths the agent still remembers it.
  if (forget) stun_agent_forget_transaction(&priv->agent, sent->id);
  agent_source_stop(&sent->source);
  priv->sent_sends.remove(sent);
  delete sent;
}

bool forget_send_request(void* data) {
  SentSend* sent = static_cast<SentSend*>(data);
  // Without the lock the callback leaves at once and does not look into its data; the other timer
  // callbacks here do the same.
  if (!agent_lock_for_source("turn.c:priv_forget_send_request")) return false;
  drop_sent_send(sent->priv, sent, true);
  agent_unlock();
  return false;
}

void remember_send_request(TurnPriv* priv, StunMessage* msg) {
  SentSend* sent = new SentSend();
  stun_message_id(msg, sent->id);
  sent->priv = priv;
  sent->source = add_timeout(priv, kSendRequestForgetMs, forget_send_request, sent);
  priv->sent_sends.push_back(sent);
}

// --- channels and the lock ---------------------------------------------------

ChannelBinding* find_channel_by_peer(TurnPriv* priv, const TarnAddress* peer) {
  for (ChannelBinding* b : priv->channels)
    if (tarn_address_equal(&b->peer, peer)) return b;
  return nullptr;
}

void free_binding(ChannelBinding* binding) {
  if (binding == nullptr) return;
  agent_source_stop(&binding->timeout_source);
  delete binding;
}

ChannelBinding* new_binding(TurnPriv* priv, const TarnAddress* peer, uint16_t channel) {
  // Value-initialised, so renew is false and there is no timer until the server confirms the
  // binding.
  ChannelBinding* binding = new ChannelBinding();
  binding->peer = *peer;
  binding->channel = channel;
  binding->priv = priv;
  return binding;
}

bool set_peer(TurnPriv* priv, const TarnAddress* peer);

void stop_binding_tick(TurnPriv* priv) { agent_source_stop(&priv->binding_tick); }

// Ends the request in flight and its timer but leaves current_binding alone; the caller decides
// what becomes of the binding.
void drop_binding_msg(TurnPriv* priv) {
  forget_request(priv, priv->binding_msg);
  priv->binding_msg = nullptr;
  stop_binding_tick(priv);
}

bool send_channel_bind(TurnPriv* priv, const TarnAddress* peer, uint16_t channel,
                       StunMessage* response);

// Callers must have cleared current_binding. With it set, set_peer would put the popped peer back
// in the queue and this loop would not end.
void process_pending_peers(TurnPriv* priv) {
  while (!priv->pending_peers.empty()) {
    TarnAddress peer = priv->pending_peers.front();
    priv->pending_peers.pop_front();
    // True means a setup has started and the other peers must wait for it. A peer that fails is
    // dropped and the next one tried.
    if (set_peer(priv, &peer)) return;
  }
  // Renewals come after new peers and need the request slot free. One channel is renewed per call,
  // and a confirmed renewal leads back here for the next.
  if (priv->binding_msg != nullptr) return;
  for (ChannelBinding* b : priv->channels) {
    if (b->renew) {
      send_channel_bind(priv, &b->peer, b->channel, nullptr);
      return;
    }
  }
}

// Makes the peer just confirmed the single one in use, for dialects that lock one peer at a time.
// With no setup under way the present lock stays as it is.
void lock_peer(TurnPriv* priv) {
  if (priv->current_binding != nullptr) {
    for (ChannelBinding* b : priv->channels) free_binding(b);
    priv->channels.clear();
    priv->channels.push_back(priv->current_binding);
    // Must be null before the call below, which may start the setup of the next peer.
    priv->current_binding = nullptr;
  }
  process_pending_peers(priv);
}

// --- binding message retransmission -----------------------------------------

void schedule_binding_tick(TurnPriv* priv);

bool binding_retransmissions_tick(void* data) {
  TurnPriv* priv = static_cast<TurnPriv*>(data);
  if (!agent_lock_for_source("turn.c:priv_retransmissions_tick")) return false;
  // This source is used once: schedule_binding_tick attaches a new one with the new delay, which
  // is why the callback returns false on every path.
  agent_source_stop(&priv->binding_tick);
  if (priv->binding_msg != nullptr) {
    switch (stun_timer_refresh(&priv->binding_msg->timer)) {
      case STUN_USAGE_TIMER_RETURN_TIMEOUT:
        drop_binding_msg(priv);
        // A setup that timed out is given up. For a renewal current_binding is null: the channel
        // stays in use, and since renew is still set, process_pending_peers can ask again until
        // the expiry timer fires.
        free_binding(priv->current_binding);
        priv->current_binding = nullptr;
        process_pending_peers(priv);
        agent_unlock();
        return false;
      case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
        send_request(priv, priv->binding_msg);
        break;
      case STUN_USAGE_TIMER_RETURN_SUCCESS:
        // Not due yet, so the tick is set again for the time that remains.
        break;
    }
    schedule_binding_tick(priv);
  }
  agent_unlock();
  return false;
}

void schedule_binding_tick(TurnPriv* priv) {
  agent_source_stop(&priv->binding_tick);
  if (priv->binding_msg == nullptr) return;
  // Read from the request's own timer, so start_request_timer must have run first.
  unsigned remainder = stun_timer_remainder(&priv->binding_msg->timer);
  priv->binding_tick = add_timeout(priv, remainder, binding_retransmissions_tick, priv);
}

void send_binding_msg(TurnPriv* priv, PendingRequest* request) {
  // A request already in flight is displaced. If it was a renewal, its channel still has renew set
  // and process_pending_peers sends it again later.
  drop_binding_msg(priv);
  priv->binding_msg = request;
  send_request(priv, request);
  start_request_timer(priv, request);
  schedule_binding_tick(priv);
}

bool send_channel_bind(TurnPriv* priv, const TarnAddress* peer, uint16_t channel,
                       StunMessage* response) {
  PendingRequest* request = new PendingRequest();
  request->peer = *peer;
  request->buffer.assign(kMessageOverhead + priv->username.size() + 2 * kMaxRealm, 0);
  StunMessage* msg = &request->message;
  // The channel number fills the upper half of the 32-bit value and the lower half is zero:
  // channel 0x4001 is written as 0x40010000.
  bool ok = stun_agent_init_request(&priv->agent, msg, request->buffer.data(),
                                    request->buffer.size(), STUN_CHANNELBIND) &&
            stun_message_append32(msg, STUN_ATTRIBUTE_CHANNEL_NUMBER,
                                  static_cast<uint32_t>(channel) << 16) ==
                STUN_MESSAGE_RETURN_SUCCESS &&
            append_address(msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, peer, true) &&
            append_username(priv, msg) && append_realm_nonce_of(msg, response);
  // The request is handed to send_binding_msg only once it is complete, so a failed build leaves
  // the one in flight untouched.
  if (!ok || stun_agent_finish_message(&priv->agent, msg, key_of(priv), priv->password.size()) == 0) {
    delete request;
    return false;
  }
  send_binding_msg(priv, request);
  return true;
}

// Asks an MSN or OC2007 server to relay raw bytes to and from this peer.
// handle_set_active_destination_response takes the answer and locks the peer.
bool send_set_active_destination(TurnPriv* priv, const TarnAddress* peer) {
  PendingRequest* request = new PendingRequest();
  request->peer = *peer;
  request->buffer.assign(kMessageOverhead + priv->username.size() + priv->realm.size(), 0);
  StunMessage* msg = &request->message;
  bool ok = stun_agent_init_request(&priv->agent, msg, request->buffer.data(),
                                    request->buffer.size(), STUN_OLD_SET_ACTIVE_DST) &&
            stun_message_append32(msg, STUN_ATTRIBUTE_MAGIC_COOKIE, TURN_MAGIC_COOKIE) ==
                STUN_MESSAGE_RETURN_SUCCESS &&
            append_username(priv, msg);
  // The sequence number advances here, so an OC2007 retransmission repeats the number already in
  // the buffer, while a new request takes the next.
  if (ok && priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_OC2007)
    ok = append_ms_sequence(priv, msg) && append_realm(priv, msg);
  ok = ok && append_address(msg, STUN_ATTRIBUTE_DESTINATION_ADDRESS, peer, false);
  if (!ok || stun_agent_finish_message(&priv->agent, msg, key_of(priv), priv->password.size()) == 0) {
    delete request;
    return false;
  }
  send_binding_msg(priv, request);
  return true;
}

// The smallest channel number no binding uses, or 0 when all are taken.
uint16_t free_channel_number(TurnPriv* priv) {
  for (uint32_t n = TARN_TURN_CHANNEL_FIRST; n <= TARN_TURN_CHANNEL_LAST; n++) {
    // The number of current_binding counts as taken too: it has been requested but is not in
    // channels yet. The 32-bit counter can step past the last number without wrapping.
    bool used = priv->current_binding != nullptr && priv->current_binding->channel == n;
    for (ChannelBinding* b : priv->channels) used = used || b->channel == n;
    if (!used) return static_cast<uint16_t>(n);
  }
  return 0;
}

bool set_peer(TurnPriv* priv, const TarnAddress* peer) {
  // False here means queued, not refused: process_pending_peers takes the peer up when the current
  // setup ends.
  if (priv->current_binding != nullptr) {
    priv->pending_peers.push_back(*peer);
    return false;
  }
  if (has_channels(priv)) {
    uint16_t channel = free_channel_number(priv);
    // The request comes first. A current_binding with no request behind it would get neither
    // answer nor timeout and would hold up the peers after it.
    if (channel == 0 || !send_channel_bind(priv, peer, channel, nullptr)) return false;
    priv->current_binding = new_binding(priv, peer, channel);
    return true;
  }
  if (is_msn(priv)) {
    if (!send_set_active_destination(priv, peer)) return false;
    // Channel 0 is a filler, since this dialect sends raw bytes once the peer is locked.
    priv->current_binding = new_binding(priv, peer, 0);
    return true;
  }
  // Google: the next Send request to this peer asks for the lock.
  priv->current_binding = new_binding(priv, peer, 0);
  return true;
}

// --- channel renewal ---------------------------------------------------------

bool binding_expired_timeout(void* data) {
  ChannelBinding* binding = static_cast<ChannelBinding*>(data);
  if (!agent_lock_for_source("turn.c:priv_binding_expired_timeout")) return false;
  TurnPriv* priv = binding->priv;
  tarn_debug("Permission expired, refresh failed");
  agent_source_stop(&binding->timeout_source);
  // Taken out first, so that turn_send goes back to Send indications for this peer and the channel
  // number becomes free.
  priv->channels.remove(binding);
  if (priv->binding_msg != nullptr && priv->current_binding == nullptr &&
      tarn_address_equal(&priv->binding_msg->peer, &binding->peer)) {
    // The renewal in flight is this channel's: it becomes the binding asked for.
    binding->renew = false;
    priv->current_binding = binding;
  } else {
    // Copied because free_binding destroys the original. set_peer then asks for a binding afresh,
    // possibly with the number just released, or queues the peer behind the one being set up.
    TarnAddress peer = binding->peer;
    free_binding(binding);
    set_peer(priv, &peer);
  }
  agent_unlock();
  return false;
}

bool binding_timeout(void* data) {
  ChannelBinding* binding = static_cast<ChannelBinding*>(data);
  if (!agent_lock_for_source("turn.c:priv_binding_timeout")) return false;
  TurnPriv* priv = binding->priv;
  tarn_debug("Permission is about to timeout, sending binding renewal");
  agent_source_stop(&binding->timeout_source);
  // The binding stays in channels, so data keeps using the channel while the renewal is under way.
  binding->renew = true;
  binding->timeout_source =
      add_timeout(priv, kChannelExpirySeconds * 1000, binding_expired_timeout, binding);
  // With another request in flight the renewal waits, and the renew flag brings it back through
  // process_pending_peers.
  if (priv->binding_msg == nullptr) send_channel_bind(priv, &binding->peer, binding->channel, nullptr);
  agent_unlock();
  return false;
}

// --- permissions (RFC 5766) --------------------------------------------------

void schedule_permission_tick(TurnPriv* priv);
bool send_create_permission(TurnPriv* priv, const TarnAddress* peer, StunMessage* response);

void send_queued_data(TurnPriv* priv, const TarnAddress* peer) {
  auto it = priv->queued.find(address_key(peer));
  if (it == priv->queued.end()) return;
  tarn_debug("dequeuing data");
  // Sent in the order they were queued. A failed send does not stop the rest, and the queue is
  // erased either way.
  for (const std::vector<uint8_t>& message : it->second)
    send_to_server(priv, message.data(), message.size());
  priv->queued.erase(it);
}

// Counts the peer's permission as installed and lets its data go.
void install_permission(TurnPriv* priv, const TarnAddress* peer) {
  // Also reached after a refusal or a timeout, so that queued data is not held for good. The check
  // below keeps one entry for each peer.
  remove_address(&priv->pending_permissions, peer);
  if (!contains(priv->permissions, peer)) priv->permissions.push_back(*peer);
  send_queued_data(priv, peer);
}

bool permission_tick(void* data) {
  TurnPriv* priv = static_cast<TurnPriv*>(data);
  if (!agent_lock_for_source("turn.c:priv_retransmissions_create_permission_tick")) return false;
  agent_source_stop(&priv->permission_tick);
  for (auto i = priv->permission_msgs.begin(); i != priv->permission_msgs.end();) {
    PendingRequest* request = *i;
    switch (stun_timer_refresh(&request->timer)) {
      case STUN_USAGE_TIMER_RETURN_TIMEOUT: {
        // Copied because forget_request deletes the request. Silence counts as installed: the
        // waiting data is sent on the chance that the relay passes it.
        TarnAddress peer = request->peer;
        i = priv->permission_msgs.erase(i);
        forget_request(priv, request);
        install_permission(priv, &peer);
        // Continues the for loop, not the switch. The erase has already moved i to the next
        // request, so the increment below must be skipped.
        continue;
      }
      case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
        send_request(priv, request);
        break;
      case STUN_USAGE_TIMER_RETURN_SUCCESS:
        break;
    }
    ++i;
  }
  schedule_permission_tick(priv);
  agent_unlock();
  return false;
}

void schedule_permission_tick(TurnPriv* priv) {
  agent_source_stop(&priv->permission_tick);
  if (priv->permission_msgs.empty()) return;
  // One timer serves the whole list. With 400 ms and 150 ms remaining it fires after 150 ms, and
  // permission_tick then checks both requests.
  unsigned soonest = UINT32_MAX;
  for (PendingRequest* request : priv->permission_msgs) {
    unsigned remainder = stun_timer_remainder(&request->timer);
    if (remainder < soonest) soonest = remainder;
  }
  priv->permission_tick = add_timeout(priv, soonest, permission_tick, priv);
}

// response is an answer that asked for credentials, whose REALM and NONCE the new request carries,
// or null on the first attempt. A retry is a new request with its own timer.
bool send_create_permission(TurnPriv* priv, const TarnAddress* peer, StunMessage* response) {
  PendingRequest* request = new PendingRequest();
  request->peer = *peer;
  request->buffer.assign(kMessageOverhead + priv->username.size() + 2 * kMaxRealm, 0);
  const uint8_t* realm = nullptr;
  const uint8_t* nonce = nullptr;
  uint16_t realm_len = 0, nonce_len = 0;
  if (response != nullptr) {
    realm = static_cast<const uint8_t*>(stun_message_find(response, STUN_ATTRIBUTE_REALM, &realm_len));
    nonce = static_cast<const uint8_t*>(stun_message_find(response, STUN_ATTRIBUTE_NONCE, &nonce_len));
  }
  struct sockaddr_storage ss;
  to_storage(peer, &ss);
  size_t len = stun_usage_turn_create_permission(
      &priv->agent, &request->message, request->buffer.data(), request->buffer.size(),
      reinterpret_cast<const uint8_t*>(priv->username.data()), priv->username.size(),
      key_of(priv), priv->password.size(), realm, realm_len, nonce, nonce_len, &ss,
      priv->compatibility);
  if (len == 0) {
    delete request;
    return false;
  }
  // This entry keeps turn_send from asking again while the answer is open. On a retry the peer is
  // already listed, hence the check.
  if (!contains(priv->pending_permissions, peer)) priv->pending_permissions.push_back(*peer);
  priv->permission_msgs.push_back(request);
  send_request(priv, request);
  start_request_timer(priv, request);
  schedule_permission_tick(priv);
  return true;
}

bool permission_timer(void* data) {
  TurnPriv* priv = static_cast<TurnPriv*>(data);
  if (!agent_lock_for_source("turn.c:priv_permission_timeout")) return false;
  tarn_debug("Permission is about to timeout, schedule renewal");
  // Nothing is renewed here: the next turn_send to a peer without a channel asks again and queues
  // its data meanwhile. The period is shared, so a permission installed 200 s into it is dropped
  // after 40 s, early rather than late.
  priv->permissions.clear();
  agent_unlock();
  // Keeps the timer running for the next period.
  return true;
}

// --- sending -----------------------------------------------------------------

bool send_channel_data(TurnPriv* priv, uint16_t channel, unsigned int len, const char* buf) {
  // The length field of ChannelData has 16 bits.
  if (len > 0xFFFF) return false;
  size_t total = 4u + len;
  // Over TCP, RFC 5766 pads ChannelData to 4 bytes (draft 9's framing pads).
  if (priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_RFC5766 &&
      tarn_socket_is_reliable(priv->base)) {
    total = pad4(total);
  }
  // Five bytes over TCP under RFC 5766 make 9, padded to 12. The length field still says 5, and
  // the three extra bytes are zero from this assign.
  priv->scratch.assign(total, 0);
  write16(priv->scratch.data(), channel);
  write16(priv->scratch.data() + 2, static_cast<uint16_t>(len));
  memcpy(priv->scratch.data() + 4, buf, len);
  return send_to_server(priv, priv->scratch.data(), total);
}

// Builds the Send request or indication for the datagram in priv->scratch;
// its length, or 0 when it cannot be built.
size_t build_send(TurnPriv* priv, const TarnAddress* to, unsigned int len, const char* buf,
                  StunMessage* msg) {
  // msg points into scratch afterwards, so the caller must send or copy the datagram before
  // anything else is built there.
  priv->scratch.assign(kMessageOverhead + priv->username.size() + priv->realm.size() + len, 0);
  uint8_t* out = priv->scratch.data();
  size_t room = priv->scratch.size();
  bool ok;
  if (has_channels(priv)) {
    // Indications get no answer, so in these dialects data needs no remembered transaction.
    ok = stun_agent_init_indication(&priv->agent, msg, out, room, STUN_SEND) &&
         append_address(msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, to, true);
  } else {
    // The classic Send request shares its method number with Refresh.
    ok = stun_agent_init_request(&priv->agent, msg, out, room, STUN_REFRESH) &&
         stun_message_append32(msg, STUN_ATTRIBUTE_MAGIC_COOKIE, TURN_MAGIC_COOKIE) ==
             STUN_MESSAGE_RETURN_SUCCESS &&
         append_username(priv, msg) &&
         append_address(msg, STUN_ATTRIBUTE_DESTINATION_ADDRESS, to, false);
    if (ok && priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_GOOGLE &&
        priv->current_binding != nullptr && tarn_address_equal(&priv->current_binding->peer, to)) {
      // Asks the server to lock this peer. handle_send_response looks for the same low bit in the
      // answer.
      uint8_t lock[4] = {0, 0, 0, 1};
      ok = append_exact(msg, STUN_ATTRIBUTE_OPTIONS, lock, sizeof(lock));
    }
    if (ok && priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_OC2007) {
      uint8_t version[4] = {0, 0, 0, 1};
      ok = append_exact(msg, STUN_ATTRIBUTE_MS_VERSION, version, sizeof(version)) &&
           append_ms_sequence(priv, msg) && append_realm(priv, msg);
    }
  }
  ok = ok && append_exact(msg, STUN_ATTRIBUTE_DATA, buf, len);
  // An attribute that did not fit, or any other failed step, gives up the whole datagram; nothing
  // is sent in part.
  if (!ok) return 0;
  return stun_agent_finish_message(&priv->agent, msg, key_of(priv), priv->password.size());
}

bool turn_send(TarnSocket* sock, const TarnAddress* to, unsigned int len, const char* buf) {
  TurnPriv* priv = priv_of(sock);
  // A peer still in current_binding is not found here, so until its setup is confirmed its data
  // goes as Send messages.
  ChannelBinding* binding = find_channel_by_peer(priv, to);
  if (binding != nullptr) {
    if (has_channels(priv)) return send_channel_data(priv, binding->channel, len, buf);
    // The server already knows the locked peer, so the payload needs no wrapping.
    return send_to_server(priv, reinterpret_cast<const uint8_t*>(buf), len);
  }
  // The oldest request makes way before build_send, so that the new one finds a free transaction
  // slot. A late answer to it is swallowed by parse_relay_message.
  if (!has_channels(priv) && priv->sent_sends.size() >= kMaxRememberedSends)
    drop_sent_send(priv, priv->sent_sends.front(), true);
  StunMessage msg;
  size_t msg_len = build_send(priv, to, len, buf, &msg);
  if (msg_len == 0) return false;
  if (!has_channels(priv)) remember_send_request(priv, &msg);
  if (priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_RFC5766 &&
      !contains(priv->permissions, to)) {
    // The first datagram to a peer asks for permission; those that follow while the answer is open
    // just join the queue.
    if (!contains(priv->pending_permissions, to) && !send_create_permission(priv, to, nullptr))
      return false;
    tarn_debug("enqueuing data");
    // A copy, because the next send overwrites scratch. send_create_permission builds in its own
    // buffer, so the datagram is still intact here.
    priv->queued[address_key(to)].emplace_back(priv->scratch.begin(),
                                               priv->scratch.begin() + msg_len);
    // True means accepted: the datagram goes out when install_permission runs for this peer.
    return true;
  }
  return send_to_server(priv, priv->scratch.data(), msg_len);
}

bool turn_is_reliable(TarnSocket* sock) { return tarn_socket_is_reliable(priv_of(sock)->base); }

int turn_recv(TarnSocket* sock, TarnAddress* from, unsigned int len, char* buf) {
  TurnPriv* priv = priv_of(sock);
  // Room for any relay frame: a wrapped datagram is larger than its payload.
  std::vector<char> packet(0x10000);
  TarnAddress source;
  tarn_address_init(&source);
  int n = tarn_socket_recv(priv->base, &source, static_cast<unsigned>(packet.size()),
                           packet.data());
  // Nothing to read and errors pass through as the base reported them.
  if (n <= 0) return n;
  TarnSocket* from_sock = sock;
  return tarn_turn_socket_parse_recv(sock, &from_sock, from, len, buf, &source, packet.data(),
                                     static_cast<unsigned>(n));
}

void turn_close(TarnSocket* sock) {
  TurnPriv* priv = priv_of(sock);
  // Timers stop before the state they point to is freed; those of bindings and remembered sends
  // are stopped by their own free functions.
  agent_source_stop(&priv->binding_tick);
  agent_source_stop(&priv->permission_tick);
  agent_source_stop(&priv->permission_timer);
  for (ChannelBinding* b : priv->channels) free_binding(b);
  free_binding(priv->current_binding);
  forget_request(priv, priv->binding_msg);
  for (PendingRequest* request : priv->permission_msgs) forget_request(priv, request);
  while (!priv->sent_sends.empty()) drop_sent_send(priv, priv->sent_sends.front(), true);
  if (priv->context != nullptr) g_main_context_unref(priv->context);
  delete priv;
  sock->priv = nullptr;
}

// --- receiving -----------------------------------------------------------------

int deliver(TarnSocket* sock, TarnSocket** from_sock, TarnAddress* from, const TarnAddress* peer,
            unsigned int len, char* buf, const void* data, size_t data_len) {
  // Never cut: a payload the reader cannot hold is dropped whole.
  if (data_len > len) return 0;
  memcpy(buf, data, data_len);
  if (from != nullptr) *from = *peer;
  if (from_sock != nullptr) *from_sock = sock;
  return static_cast<int>(data_len);
}

// The REALM of a 401 differs from the one the request carried (or is absent).
bool realm_changed(StunMessage* response, StunMessage* request) {
  uint16_t a_len = 0, b_len = 0;
  const void* a = stun_message_find(response, STUN_ATTRIBUTE_REALM, &a_len);
  const void* b = stun_message_find(request, STUN_ATTRIBUTE_REALM, &b_len);
  // The first request has no REALM, so a 401 to it counts as changed and is retried. If the retry
  // gets a 401 with the same realm, the credentials themselves were refused, and asking again
  // would go on without end.
  if (a == nullptr || b == nullptr) return true;
  return a_len != b_len || memcmp(a, b, a_len) != 0;
}

bool asks_for_credentials(StunMessage* response, StunMessage* request) {
  int code = -1;
  if (stun_message_get_class(response) != STUN_ERROR ||
      stun_message_find_error(response, &code) != STUN_MESSAGE_RETURN_SUCCESS) {
    return false;
  }
  // A stale nonce deserves a retry even with the same realm, since the answer brings a new nonce.
  return code == STUN_ERROR_STALE_NONCE ||
         (code == STUN_ERROR_UNAUTHORIZED && realm_changed(response, request));
}

void handle_channel_bind_response(TurnPriv* priv, StunMessage* msg) {
  // An answer to a request that was displaced in the meantime must not touch the present one.
  if (priv->binding_msg == nullptr || !same_id(msg, &priv->binding_msg->message)) return;
  ChannelBinding* binding = priv->current_binding;
  // With no setup under way the request was a renewal, and its binding is in channels. It may be
  // gone by now, so the code below allows for null.
  if (binding == nullptr) binding = find_channel_by_peer(priv, &priv->binding_msg->peer);
  if (asks_for_credentials(msg, &priv->binding_msg->message)) {
    // Copied before drop_binding_msg deletes the request. The binding itself stays, so the retry
    // keeps its channel number.
    TarnAddress peer = priv->binding_msg->peer;
    drop_binding_msg(priv);
    if (binding != nullptr) send_channel_bind(priv, &peer, binding->channel, msg);
    return;
  }
  if (stun_message_get_class(msg) == STUN_ERROR) {
    int code = -1;
    stun_message_find_error(msg, &code);
    tarn_debug("ChannelBind refused with error %d", code);
    drop_binding_msg(priv);
    // A refused setup is discarded. After a refused renewal this is null, and the channel stays
    // until its expiry timer ends it.
    free_binding(priv->current_binding);
    priv->current_binding = nullptr;
    process_pending_peers(priv);
    return;
  }
  drop_binding_msg(priv);
  // From here turn_send can find the channel. A renewed binding is already in the list and must
  // not be added twice.
  if (priv->current_binding != nullptr) {
    priv->channels.push_back(priv->current_binding);
    priv->current_binding = nullptr;
  }
  if (binding != nullptr) {
    binding->renew = false;
    // Replaces the expiry timer of a renewed channel, or starts the first timer of a new one, for
    // another 540 s.
    agent_source_stop(&binding->timeout_source);
    binding->timeout_source =
        add_timeout(priv, kChannelRenewSeconds * 1000, binding_timeout, binding);
  }
  process_pending_peers(priv);
}

void handle_create_permission_response(TurnPriv* priv, StunMessage* msg) {
  for (auto i = priv->permission_msgs.begin(); i != priv->permission_msgs.end(); ++i) {
    PendingRequest* request = *i;
    if (!same_id(msg, &request->message)) continue;
    tarn_debug("got response for CreatePermission");
    TarnAddress peer = request->peer;
    // Erasing makes i invalid, so both paths below return without going round the loop again.
    priv->permission_msgs.erase(i);
    if (asks_for_credentials(msg, &request->message)) {
      forget_request(priv, request);
      // The peer stays in pending_permissions, so its data goes on waiting for the second answer.
      send_create_permission(priv, &peer, msg);
      return;
    }
    if (stun_message_get_class(msg) == STUN_ERROR) {
      int code = -1;
      stun_message_find_error(msg, &code);
      // Data still goes: a relay may pass it after any answer.
      tarn_debug("CreatePermission refused with error %d; sending the queued data anyway", code);
    } else if (priv->permission_timer == nullptr) {
      // The first success starts the timer; later permissions share its period.
      priv->permission_timer =
          add_timeout(priv, kPermissionRenewSeconds * 1000, permission_timer, priv);
    }
    forget_request(priv, request);
    install_permission(priv, &peer);
    schedule_permission_tick(priv);
    return;
  }
}

void handle_send_response(TurnPriv* priv, StunMessage* msg) {
  // An error answer changes nothing here, and the remembered entry is left to its timer.
  if (stun_message_get_class(msg) != STUN_RESPONSE) return;
  StunTransactionId id;
  stun_message_id(msg, id);
  for (SentSend* sent : priv->sent_sends) {
    if (memcmp(sent->id, id, sizeof(id)) == 0) {
      // This removes the node the loop stands on, so the loop must end here.
      drop_sent_send(priv, sent, false);
      break;
    }
  }
  uint32_t options = 0;
  if (priv->compatibility == STUN_USAGE_TURN_COMPATIBILITY_GOOGLE &&
      stun_message_find32(msg, STUN_ATTRIBUTE_OPTIONS, &options) == STUN_MESSAGE_RETURN_SUCCESS &&
      (options & 1) != 0) {
    tarn_debug("Relay locked the peer");
    // The lock that build_send asked for is granted. A repeated grant finds no current_binding and
    // leaves the channel list alone.
    lock_peer(priv);
  }
}

void handle_set_active_destination_response(TurnPriv* priv, StunMessage* msg) {
  if (priv->binding_msg == nullptr || !same_id(msg, &priv->binding_msg->message)) return;
  // Must come before lock_peer: that may start the next peer's request, which a later drop would
  // cancel.
  drop_binding_msg(priv);
  if (stun_message_get_class(msg) == STUN_RESPONSE && is_msn(priv)) {
    lock_peer(priv);
    return;
  }
  // The refused peer is given up, while a peer locked earlier stays in channels and in use.
  free_binding(priv->current_binding);
  priv->current_binding = nullptr;
  process_pending_peers(priv);
}

int handle_data_indication(TarnSocket* sock, TurnPriv* priv, StunMessage* msg,
                           TarnSocket** from_sock, TarnAddress* from, unsigned int len,
                           char* buf) {
  struct sockaddr_storage ss;
  socklen_t ss_len = sizeof(ss);
  // The peer address is XOR-coded in draft 9 and RFC 5766 but plain in the older dialects,
  // although both use the same attribute type.
  StunMessageReturn r =
      has_channels(priv)
          ? stun_message_find_xor_addr(msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &ss, &ss_len)
          : stun_message_find_addr(msg, STUN_ATTRIBUTE_XOR_PEER_ADDRESS, &ss, &ss_len);
  uint16_t data_len = 0;
  const void* data = stun_message_find(msg, STUN_ATTRIBUTE_DATA, &data_len);
  // Without a readable peer address or a DATA attribute there is nothing to deliver, and 0 is
  // reported as for an empty read.
  if (r != STUN_MESSAGE_RETURN_SUCCESS || data == nullptr) return 0;
  TarnAddress peer;
  tarn_address_init(&peer);
  tarn_address_set_from_sockaddr(&peer, reinterpret_cast<struct sockaddr*>(&ss));
  return deliver(sock, from_sock, from, &peer, len, buf, data, data_len);
}

// What a packet from the relay server turned out to be.
enum RelayPacket {
  kNotRelayMessage,  // data (raw or ChannelData)
  kPassOn,           // the relay's answer to the agent (Allocate, Refresh)
  kHandled,          // consumed here, or data unwrapped into the caller's buffer
};

RelayPacket parse_relay_message(TarnSocket* sock, TurnPriv* priv, TarnSocket** from_sock,
                                TarnAddress* from, unsigned int len, char* buf,
                                const uint8_t* packet, unsigned int packet_len, int* result) {
  *result = 0;
  bool aligned = priv->compatibility != STUN_USAGE_TURN_COMPATIBILITY_OC2007;
  // Mostly data: classifying it is no cause for a diagnostic.
  if (stun_message_validate_buffer_length_silent(packet, packet_len, aligned) !=
      static_cast<int>(packet_len)) {
    // The message length must account for the whole packet; one that is shorter or longer is
    // treated as data.
    return kNotRelayMessage;
  }
  StunMessage msg;
  StunValidationStatus status =
      stun_agent_validate(&priv->agent, &msg, packet, packet_len, nullptr, nullptr);
  uint32_t cookie = 0;
  // In the classic dialects a locked peer's bytes arrive unwrapped and may be STUN messages
  // themselves. The cookie attribute tells the relay's own messages from those.
  bool cookie_ok = has_channels(priv) ||
                   (stun_message_find32(&msg, STUN_ATTRIBUTE_MAGIC_COOKIE, &cookie) ==
                        STUN_MESSAGE_RETURN_SUCCESS &&
                    cookie == TURN_MAGIC_COOKIE);
  if (!cookie_ok) return kNotRelayMessage;
  StunMethod method = stun_message_get_method(&msg);
  // Tested before plain success, since an answer to a request from elsewhere does not validate
  // here but still has to reach its reader.
  if (status == STUN_VALIDATION_UNMATCHED_RESPONSE) {
    // A late answer to a Send request already forgotten is no data.
    if (!has_channels(priv) && method == STUN_REFRESH) return kHandled;
    return kPassOn;
  }
  if (status != STUN_VALIDATION_SUCCESS) return kNotRelayMessage;
  StunClass cls = stun_message_get_class(&msg);
  bool answer = cls == STUN_RESPONSE || cls == STUN_ERROR;
  switch (method) {
    case STUN_REFRESH:  // the classic Send request shares the method
      // With channels, data goes out as indications, so an answer with this method belongs to a
      // real Refresh made by the agent.
      if (!answer || has_channels(priv)) return kPassOn;
      handle_send_response(priv, &msg);
      return kHandled;
    case STUN_OLD_SET_ACTIVE_DST:
      if (!answer) return kPassOn;
      handle_set_active_destination_response(priv, &msg);
      return kHandled;
    case STUN_CHANNELBIND:
      if (!answer) return kPassOn;
      handle_channel_bind_response(priv, &msg);
      return kHandled;
    case STUN_CREATEPERMISSION:
      if (!answer) return kPassOn;
      handle_create_permission_response(priv, &msg);
      return kHandled;
    case STUN_IND_DATA:
      if (cls != STUN_INDICATION) return kPassOn;
      *result = handle_data_indication(sock, priv, &msg, from_sock, from, len, buf);
      return kHandled;
    default:
      return kPassOn;
  }
}

int pass_unchanged(unsigned int len, char* buf, TarnAddress* from, const TarnAddress* recv_from,
                   const char* recv_buf, unsigned int recv_len) {
  // Too large for the reader means dropped whole, not cut, as in deliver.
  if (recv_len > len) return 0;
  memcpy(buf, recv_buf, recv_len);
  if (from != nullptr) *from = *recv_from;
  return static_cast<int>(recv_len);
}

}  // namespace

TarnSocket* tarn_turn_socket_new(GMainContext* context, const TarnAddress* relayed,
                                 TarnSocket* base_socket, const TarnAddress* server,
                                 const char* username, const char* password,
                                 StunUsageTurnCompatibility compatibility) {
  if (base_socket == nullptr || server == nullptr || relayed == nullptr) return nullptr;
  // Value-initialised, so pointers are null, flags false and the sequence number zero; the checks
  // throughout rely on that.
  TurnPriv* priv = new TurnPriv();
  priv->context = context != nullptr ? g_main_context_ref(context) : nullptr;
  priv->base = base_socket;
  priv->server = *server;
  priv->compatibility = compatibility;
  // The message format and credential rules must match the server's dialect. Draft 9 and RFC 5766
  // share the default case.
  switch (compatibility) {
    case STUN_USAGE_TURN_COMPATIBILITY_GOOGLE:
      stun_agent_init(&priv->agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                          STUN_AGENT_USAGE_IGNORE_CREDENTIALS);
      break;
    case STUN_USAGE_TURN_COMPATIBILITY_MSN:
      stun_agent_init(&priv->agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                      STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                          STUN_AGENT_USAGE_NO_INDICATION_AUTH);
      break;
    case STUN_USAGE_TURN_COMPATIBILITY_OC2007:
      stun_agent_init(&priv->agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_OC2007,
                      STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS |
                          STUN_AGENT_USAGE_NO_INDICATION_AUTH |
                          STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES);
      break;
    default:
      stun_agent_init(&priv->agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC5389,
                      STUN_AGENT_USAGE_LONG_TERM_CREDENTIALS);
      break;
  }
  // These dialects hand over base64 credentials that are used decoded. The result may contain zero
  // bytes, so assign is given the length.
  if (is_msn(priv)) {
    size_t n = 0;
    if (username != nullptr) {
      unsigned char* decoded = g_base64_decode(username, &n);
      priv->username.assign(reinterpret_cast<char*>(decoded), n);
      g_free(decoded);
    }
    if (password != nullptr) {
      unsigned char* decoded = g_base64_decode(password, &n);
      priv->password.assign(reinterpret_cast<char*>(decoded), n);
      g_free(decoded);
    }
  } else {
    if (username != nullptr) priv->username = username;
    // The password is left out for Google, so key_of gives null and messages are finished without
    // a key.
    if (password != nullptr && compatibility != STUN_USAGE_TURN_COMPATIBILITY_GOOGLE)
      priv->password = password;
  }
  static const TarnSocketOps ops = {turn_recv, turn_send, turn_is_reliable, turn_close};
  return socket_layer_new(base_socket, relayed, ops, priv);
}

bool tarn_turn_socket_set_peer(TarnSocket* sock, const TarnAddress* peer) {
  // Comparing the close function shows that the socket belongs to this layer, before priv is cast
  // to TurnPriv.
  if (sock == nullptr || sock->close != turn_close || peer == nullptr) return false;
  // False also when the peer was merely queued behind another setup.
  return set_peer(priv_of(sock), peer);
}

bool tarn_turn_socket_has_server(TarnSocket* sock, const TarnAddress* addr) {
  return sock != nullptr && sock->close == turn_close && addr != nullptr &&
         tarn_address_equal(&priv_of(sock)->server, addr);
}

int tarn_turn_socket_parse_recv(TarnSocket* sock, TarnSocket** from_sock, TarnAddress* from,
                                unsigned int len, char* buf, const TarnAddress* recv_from,
                                const char* recv_buf, unsigned int recv_len) {
  TurnPriv* priv = priv_of(sock);
  const uint8_t* packet = reinterpret_cast<const uint8_t*>(recv_buf);
  // Whatever comes from another address is not relay traffic and keeps its real sender.
  if (!tarn_address_equal(recv_from, &priv->server))
    return pass_unchanged(len, buf, from, recv_from, recv_buf, recv_len);
  int result = 0;
  switch (parse_relay_message(sock, priv, from_sock, from, len, buf, packet, recv_len, &result)) {
    case kHandled: return result;
    case kPassOn: return pass_unchanged(len, buf, from, recv_from, recv_buf, recv_len);
    case kNotRelayMessage: break;
  }
  if (has_channels(priv)) {
    if (recv_len >= 4) {
      uint16_t channel = read16(packet);
      for (ChannelBinding* b : priv->channels) {
        if (b->channel != channel) continue;
        // A 12-byte packet with a length of 5 needs 9 bytes, so 5 are delivered and the padding is
        // left out. A length of 10 would need 14.
        size_t data_len = read16(packet + 2);
        // ChannelData claiming more than arrived is dropped.
        if (4 + data_len > recv_len) return 0;
        return deliver(sock, from_sock, from, &b->peer, len, buf, packet + 4, data_len);
      }
    }
  } else if (!priv->channels.empty()) {
    // Unwrapped bytes carry no sender, so they are reported as coming from the locked peer.
    return deliver(sock, from_sock, from, &priv->channels.front()->peer, len, buf, packet,
                   recv_len);
  }
  // Data on an unknown channel, or before a lock, reaches the reader as a packet from the server.
  return pass_unchanged(len, buf, from, recv_from, recv_buf, recv_len);
}

void tarn_turn_socket_set_realm(TarnSocket* sock, StunMessage* msg) {
  if (sock == nullptr || sock->close != turn_close || msg == nullptr) return;
  uint16_t len = 0;
  const void* realm = stun_message_find(msg, STUN_ATTRIBUTE_REALM, &len);
  // A missing or overlong realm leaves the one stored earlier in place.
  if (realm == nullptr || len > kMaxRealm) return;
  priv_of(sock)->realm.assign(static_cast<const char*>(realm), len);
}

void tarn_turn_socket_set_ms_connection_id(TarnSocket* sock, StunMessage* msg) {
  if (sock == nullptr || sock->close != turn_close || msg == nullptr) return;
  uint16_t len = 0;
  const uint8_t* value =
      static_cast<const uint8_t*>(stun_message_find(msg, STUN_ATTRIBUTE_MS_SEQUENCE_NUMBER, &len));
  // The value must be exactly the 20-byte id and the 4-byte counter, so the fixed offsets below
  // stay inside it.
  if (value == nullptr || len != kMsConnectionIdLen + 4) return;
  TurnPriv* priv = priv_of(sock);
  memcpy(priv->ms_connection_id, value, kMsConnectionIdLen);
  // Big-endian: the bytes 0, 0, 1, 4 give 260, and append_ms_sequence sends 261 next.
  priv->ms_sequence = (static_cast<uint32_t>(value[20]) << 24) |
                      (static_cast<uint32_t>(value[21]) << 16) |
                      (static_cast<uint32_t>(value[22]) << 8) | value[23];
  priv->ms_connection_id_valid = true;
}
