/*
 * Sorts a packet received on a component's socket by its validation status and message class. The
 * validater picks the password from the start of USERNAME, and messages the agent's own STUN layer
 * cannot place are offered to discovery and refresh, whose verdict may replace the status.
 * Responses are matched by transaction id; requests get a reply, may settle the role, may add a
 * remote candidate and trigger a check back. Outside the MSN modes, a request that precedes the
 * remote candidates is answered and queued on the component, and conn_check_remote_candidates_set
 * later drains that queue through the same triggered-check code.
 */
#include "agent/inbound_stun.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "agent/check_credentials.h"
#include "agent/conncheck_priv.h"
#include "agent/discovery.h"
#include "agent/keepalive.h"
#include "agent/nomination.h"
#include "agent/relay.h"
#include "tarnwick/util/gmem.h"

namespace {

// Capacity of the stack buffers in which replies are built. The builders receive it as their
// limit, and a result of length 0 means there is nothing to send.
const size_t kReplyBufferLen = 1300;

// Passed as user_data through stun_agent_validate. The validater reads the three pointers and
// writes key; the struct sits in the dispatcher's frame, so the password pointer it hands out
// stays good until the dispatcher returns.
struct ValidaterData {
  TarnAgent* agent;
  Stream* stream;
  Component* component;
  // The key handed to the STUN layer lives here during validation.
  std::string key;
};

// Finds the password for a message by trying each candidate's user name against the start of
// USERNAME. A candidate without its own name or password falls back to the stream's. Returning
// false tells the STUN layer that no credentials fit.
bool conncheck_stun_validater(StunAgent*, StunMessage* message, uint8_t* username,
                              uint16_t username_len, uint8_t** password, size_t* password_len,
                              void* user_data) {
  ValidaterData* data = static_cast<ValidaterData*>(user_data);
  TarnAgent* agent = data->agent;
  // An OC2007 response is looked up among the remote candidates, whose credentials apply there;
  // requests, and messages in the other modes, are looked up among the local ones.
  bool use_remote = agent->compatibility == TARN_COMPATIBILITY_OC2007 &&
                    stun_message_get_class(message) == STUN_RESPONSE;
  GSList* candidates =
      use_remote ? data->component->remote_candidates : data->component->local_candidates;
  auto try_name = [&](const char* name, const char* pass) {
    // The MSN modes keep names and passwords in base64 while the wire carries the raw bytes, so
    // both are decoded before they are compared or used as a key.
    std::string ufrag = agent_is_msn(agent) ? decode_base64(name) : std::string(name);
    // Just the leading ufrag.size() bytes are compared, because the receiver's name comes first in
    // an incoming USERNAME: a local ufrag "ab12" accepts "ab12:wxyz". The length test keeps memcmp
    // inside the attribute, and an empty name is refused since it would match everything.
    if (ufrag.empty() || ufrag.size() > username_len ||
        memcmp(username, ufrag.data(), ufrag.size()) != 0) {
      return false;
    }
    // The key is stored in data rather than in a local string because *password points into its
    // bytes after this function has returned.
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
  // With no local candidates yet, the stream's own credentials still let an early request
  // validate, so that it can be answered and stored.
  if (candidates == nullptr && !use_remote)
    return try_name(data->stream->local_ufrag, data->stream->local_password);
  return false;
}

// Switches the agent to the given role. The argument is the wanted role, not a request to toggle,
// so repeated reports of one conflict do no harm: the second finds the role already set and
// returns.
void handle_role_conflict(TarnAgent* agent, bool control) {
  if (agent->controlling_mode == control) {
    tarn_debug("Agent %p : Role conflict, agent role already changed to %d.",
               static_cast<void*>(agent), control);
    return;
  }
  tarn_debug("Agent %p : Role conflict, changing agent role to %d.", static_cast<void*>(agent),
             control);
  agent->controlling_mode = control;
  // ICE pair priority depends on which side controls, so the pairs of all streams are recomputed
  // after a switch; otherwise they would keep the ranking of the old role.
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
    // A null buffer marks a pair with no request outstanding; it has no transaction id to read.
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
      // The answer has to come from the address the check was sent to. Otherwise the path is not
      // symmetric and the pair fails, although the response itself was valid.
      if (!tarn_address_equal(from, &p->remote->addr)) {
        tarn_debug("Agent %p : conncheck %p FAILED (mismatch of source address).",
                   static_cast<void*>(agent), static_cast<void*>(p));
        set_pair_state(agent, p, TARN_CHECK_FAILED);
        return true;
      }
      // The pair that the response proves usable: p itself, or the pair built below when the
      // mapped address shows that the traffic left from another local address.
      CandidateCheckPair* valid = p;
      if (res == STUN_USAGE_ICE_RETURN_SUCCESS) {
        TarnAddress mapped_addr;
        tarn_address_init(&mapped_addr);
        tarn_address_set_from_sockaddr(&mapped_addr, reinterpret_cast<struct sockaddr*>(&mapped));
        // The mapped address is how the peer saw us. If it is none of the component's local
        // candidates, a NAT has given us a new one: the checked pair fails, and a pair with the
        // peer-reflexive candidate and the same remote takes its place as DISCOVERED.
        if (local_candidate_with_address(component, &mapped_addr) == nullptr) {
          TarnCandidate* prflx = discovery_add_peer_reflexive_candidate(
              agent, stream->id, component->id, &mapped_addr, socket, p->local, p->remote);
          // Set before the null test, so that p does not stay in progress when the new candidate
          // could not be created.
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
        // Success without a mapped address gives nothing to compare with the local candidates, so
        // the checked pair itself is taken as valid.
        set_pair_state(agent, p, TARN_CHECK_SUCCEEDED);
        unfreeze_related(agent, stream, p);
      }
      // A component that is already READY must not be moved back to CONNECTED by the late answer
      // of another pair.
      if (component->state != TARN_COMPONENT_STATE_READY) {
        agent_signal_component_state_change(agent, stream->id, component->id,
                                            TARN_COMPONENT_STATE_CONNECTED);
      }
      // A valid pair becomes the selected one only once it is nominated; until then it just counts
      // towards the state of the check list.
      if (valid->nominated) update_selected_pair(agent, component, valid);
      update_check_list_state_for_ready(agent, stream, component);
    } else if (res == STUN_USAGE_ICE_RETURN_ROLE_CONFLICT) {
      tarn_debug("Agent %p : conncheck %p ROLE CONFLICT, restarting", static_cast<void*>(agent),
                 static_cast<void*>(p));
      // Uses the opposite of the role this check was sent with, not of the current role. Say two
      // checks went out as controlling: the first conflict makes the agent controlled, and the
      // second again asks for controlled and changes nothing. Negating the current role would flip
      // it back.
      handle_role_conflict(agent, !p->controlling);
      // WAITING puts the pair back in line, so the check can be sent again under the new role.
      set_pair_state(agent, p, TARN_CHECK_WAITING);
    } else {
      tarn_debug("Agent %p : conncheck %p FAILED.", static_cast<void*>(agent),
                 static_cast<void*>(p));
    }
    return true;
  }
  return false;
}

// Answers a peer's check with one of our own on the same path. The path is identified by
// component, remote candidate and the socket the request came in on. The first pair that fits is
// handled according to its state and ends the search; without one, a new pair is added.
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
        // The flag lets a check's timer be restarted once. Without it, a peer that keeps sending
        // requests could push back the timeout of an unanswered check again and again.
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
      // A failed pair is tried again too: the peer's request has just shown that packets get
      // through in its direction, and our earlier check may have been sent before the NAT on the
      // way was open.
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
  // No pair exists yet, so the first local candidate on the receiving socket stands for our side.
  // The new pair carries use_candidate with it, so the nomination is not lost.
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
  // Rounds the length up to a multiple of 4. For a name of 10 bytes, (10 + 3) & ~3 is 12, so
  // lengths 10 to 12 can pass and 13 cannot; for 8 bytes the result is 8 and no padding is
  // allowed.
  size_t padded = (expected.size() + 3) & ~static_cast<size_t>(3);
  if (name_len < expected.size() || name_len > padded ||
      memcmp(expected.data(), name, expected.size()) != 0) {
    return false;
  }
  // The bytes past the name must all be spaces, so a longer name that merely starts with the
  // expected one is not taken for padding.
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
      // A pairing for which no name can be composed is skipped; an empty expected name would
      // otherwise equal a USERNAME of length 0.
      if (!expected.empty() && same_username(expected, name, name_len)) {
        *local_out = local;
        *remote_out = remote;
        return true;
      }
    }
  }
  return false;
}

// Best effort: if the error cannot be built or finished, nothing is sent, and the callers still
// report the packet as consumed.
void send_error_reply(TarnAgent* agent, TarnSocket* socket, const TarnAddress* from,
                      StunMessage* req, StunError code) {
  StunMessage msg;
  uint8_t buf[kReplyBufferLen];
  if (!stun_agent_init_error(&agent->stun_agent, &msg, buf, sizeof(buf), req, code)) return;
  size_t len = stun_agent_finish_message(&agent->stun_agent, &msg, nullptr, 0);
  if (len > 0)
    tarn_socket_send(socket, from, static_cast<unsigned>(len), reinterpret_cast<const char*>(buf));
}

// Queues what a later replay needs from a request. The address and the name are copied because the
// request lives in the caller's receive buffer. The component's list owns the entry until
// replay_stored_checks frees it.
void store_incoming_check(TarnAgent* agent, Component* component, TarnSocket* socket,
                          const TarnAddress* from, bool use_candidate, uint32_t priority,
                          StunMessage* req) {
  // The cap bounds the memory that early requests can take up. A request above it has already been
  // answered by handle_request; only its triggered check is given up.
  if (g_slist_length(component->incoming_checks) >= TARN_MAX_INCOMING_CHECKS) {
    tarn_debug("Agent %p : WARN: unable to store information for early incoming check.",
               static_cast<void*>(agent));
    return;
  }
  tarn_debug("Agent %p : Storing pending check.", static_cast<void*>(agent));
  // Zeroed memory leaves username null and its length 0 when the request has no USERNAME, which
  // the replay code tests for.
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

// Answers a request that passed validation and acts on it: prepare the key, settle the role, build
// the reply, then either store the check or trigger one back. local2 and remote2 are the
// candidates named by USERNAME, or null where no lookup was made or none matched. False is
// returned only when no reply could be built.
bool handle_request(TarnAgent* agent, Stream* stream, Component* component, TarnSocket* socket,
                    const TarnAddress* from, StunMessage* req, TarnCandidate* remote_candidate,
                    TarnCandidate* local2, TarnCandidate* remote2) {
  std::string msn_key;
  if (agent_is_msn(agent)) {
    // This also holds while no remote candidate is known, because the dispatcher skips the name
    // lookup then. In the MSN modes such an early request is therefore neither answered nor
    // stored.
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
      // Overwrites the name inside the received request, from which the reply is built next. The
      // smaller of the two lengths is copied, so a composed name longer than the attribute cannot
      // run into the bytes after it.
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
    // With our tie-breaker 9 and the peer's 5, we take control and go on to a normal reply. With 5
    // against 9, the peer gets a role conflict error and has to switch; its request is not
    // processed further.
    if (agent->tie_breaker >= peer_tie) {
      handle_role_conflict(agent, true);
    } else {
      send_error_reply(agent, socket, from, req, STUN_ERROR_ROLE_CONFLICT);
      return true;
    }
  }

  StunMessage msg;
  uint8_t rbuf[kReplyBufferLen];
  // Goes in as the buffer's capacity and comes out as the length of the reply.
  size_t rbuf_len = sizeof(rbuf);
  // Read after the tie-break above, which may have changed the role. It is a copy for the reply
  // builder to work on; the agent's own field changes through handle_role_conflict alone, which
  // also recomputes the priorities.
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
  // The builder reports a conflict that this side has to resolve, and control holds the role to
  // take. Processing goes on, and the reply already in rbuf is still sent.
  if (res == STUN_USAGE_ICE_RETURN_ROLE_CONFLICT) handle_role_conflict(agent, control);

  bool use_candidate = stun_usage_ice_conncheck_use_candidate(req);
  // Tested after the role is settled. A controlling agent does not wait for the flag, since in ICE
  // it is the controlling side that sends it; in the Google and MSN modes each check counts as a
  // nomination.
  if (agent->controlling_mode || agent->compatibility == TARN_COMPATIBILITY_GOOGLE ||
      agent_is_msn(agent)) {
    use_candidate = true;
  }
  uint32_t priority = stun_usage_ice_conncheck_priority(req);
  agent_signal_initial_binding_request_received(agent, stream);

  // The reply is built once and sent from one of two places below; the candidate argument serves
  // the log line only.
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

  // The reply goes out at once so that the peer's check can succeed without waiting for
  // signalling. Our own check needs a remote candidate, so the request is stored for replay.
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
    // Pairs the new candidate with the local ones before the triggered check runs, so that
    // schedule_triggered_check can find a pair instead of adding one.
    if (remote_candidate != nullptr)
      conn_check_add_for_candidate(agent, stream->id, component, remote_candidate);
  }
  send_reply(remote_candidate);
  // If no candidate could be learned, the peer still has its reply, but there is nothing to check
  // or nominate. The check is scheduled first, so a pair it adds is in the list before nomination
  // is applied.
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
    // Something must follow our own name. With own "AAAA1111", the username "AAAA1111BBBB2222"
    // yields "BBBB2222", while "AAAA1111" alone is passed over.
    if (own.empty() || check->username_len <= own.size() ||
        memcmp(check->username, own.data(), own.size()) != 0) {
      continue;
    }
    std::string rest(reinterpret_cast<const char*>(check->username) + own.size(),
                     check->username_len - own.size());
    // Classic senders pad the name with spaces to a 4-byte word.
    while (!rest.empty() && rest.back() == ' ') rest.pop_back();
    // An all-space remainder is empty by now and names nobody. A NUL inside is refused because
    // learn_early_peer copies the name as a C string, which would cut it short there.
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
  // The list is detached before the loop, so each stored check is replayed once and a second call
  // finds nothing to do.
  component->incoming_checks = nullptr;
  for (GSList* i = checks; i != nullptr; i = i->next) {
    IncomingCheck* check = static_cast<IncomingCheck*>(i->data);
    // Looked up anew for each entry, so a candidate added for one stored check can serve a later
    // one from the same address.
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
      // Google mode needs a name for the candidate: either the full USERNAME matches a known
      // pairing, or the peer's part can be cut out of it. peer_name stays empty unless the second
      // way was taken, which the next test relies on.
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
  // Frees the whole detached list in one place, so the early continues in the loop above need no
  // cleanup of their own.
  for (GSList* i = checks; i != nullptr; i = i->next)
    incoming_check_free(static_cast<IncomingCheck*>(i->data));
  g_slist_free(checks);
}

}  // namespace

// Runs from validation through the error cases to the response or request handler; the order of
// the tests matters, as each relies on the earlier ones having returned. True means the packet was
// consumed, false that it was not handled as part of the agent's STUN traffic.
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
  // Discovery and refresh requests are not known to the agent's own STUN agent, so their answers
  // first look bad or unmatched here. The new status is adopted only if one of the two claims the
  // message; otherwise the first verdict stands for the tests below.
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
    // Only a request may be answered with an error; doing so for a response could set two agents
    // replying to each other. The MSN modes drop the message silently.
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
  // Skipped while no remote candidate exists, since there is nothing to compose a name from and
  // handle_request will store the check. Messages claimed by discovery or refresh are exempt
  // because they belong to a server exchange, not to a candidate pair.
  if (valid == STUN_VALIDATION_SUCCESS && needs_name && component->remote_candidates != nullptr &&
      !item_message) {
    uint16_t name_len = 0;
    const uint8_t* name =
        static_cast<const uint8_t*>(stun_message_find(&req, STUN_ATTRIBUTE_USERNAME, &name_len));
    // A Google response repeats the name we sent, so it is compared in our outgoing order; a
    // request carries the peer's order.
    bool outgoing = agent->compatibility == TARN_COMPATIBILITY_GOOGLE &&
                    stun_message_get_class(&req) != STUN_REQUEST;
    bool matched = name != nullptr && match_username(agent, stream, component, name, name_len,
                                                     outgoing, &local2, &remote2);
    // Google messages end here without a match. An MSN request goes on with null candidates and is
    // dropped by handle_request.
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

  // The handlers are asked in turn, and the first to recognise the transaction ends the search. A
  // response nobody claims is still consumed, so it does not reach the application as data.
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

// To be called once remote candidates have been set. Components that still lack them keep their
// stored checks for a later call, and those already replayed have an empty list, so calling it
// again is harmless.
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
