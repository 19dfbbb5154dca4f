/*
 * Finds the local candidates of a stream and builds the candidate objects for addresses learned
 * from peers. discovery_gather_candidates binds a host socket for each address and component and
 * queues server-reflexive and relay requests on the agent's discovery list; a timer tick sends and
 * resends them, and discovery_handle_response turns answers into candidates, which are paired with
 * the known remote ones as they are added. discovery_unsched_items must equal the number of listed
 * items whose pending flag is false. When no item runs any more, the tick empties the list and
 * reports gathering as done.
 */
#include "agent/discovery.h"

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <arpa/inet.h>
#include <time.h>

#include <cstring>
#include <string>

#include "agent/conncheck.h"
#include "agent/pending_request.h"
#include "agent/relay.h"
#include "socket/turn.h"
#include "socket/udp_bsd.h"
#include "stun/usages/bind.h"
#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

namespace {

// Retransmission timer of a server-reflexive discovery on UDP.
const unsigned kDiscoveryTimeoutMs = 200;
// With the doubling used for checks, an unanswered request lives for 200 + 400 + 800 + 1600 = 3000
// ms.
const unsigned kDiscoveryRetransmissions = 3;
// A discovery on a reliable socket waits once, this long.
const unsigned kDiscoveryReliableTimeoutMs = 7900;
// Length of a Google-mode candidate username.
const size_t kGoogleUsernameLen = 16;
// Counts of raw bytes, before encoding: 32 bytes become 44 Base64 characters and 16 become 24.
const size_t kMsnUsernameBytes = 32;
const size_t kMsnPasswordBytes = 16;

// The buffer has the size of a username, so bytes may be 32 at most. The caller owns the returned
// string.
char* random_base64(TarnRNG* rng, size_t bytes) {
  unsigned char buf[kMsnUsernameBytes];
  tarn_rng_generate_bytes(rng, bytes, buf);
  return g_base64_encode(buf, bytes);
}

// Gives a candidate its own random credentials in Google and MSN modes; in other modes both fields
// stay as they were. It has to run before assign_foundation, which may replace them with those of
// a related candidate.
void assign_credentials(TarnAgent* agent, TarnCandidate* candidate) {
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
    char name[kGoogleUsernameLen + 1];
    tarn_rng_generate_bytes_print(agent->rng, kGoogleUsernameLen, name);
    // The generator fills 16 characters, so the end of the string is set by hand in the extra
    // byte.
    name[kGoogleUsernameLen] = '\0';
    candidate->username = g_strdup(name);
  } else if (agent_is_msn(agent)) {
    candidate->username = random_base64(agent->rng, kMsnUsernameBytes);
    candidate->password = random_base64(agent->rng, kMsnPasswordBytes);
  }
}

// Same address ignoring the port.
bool same_host(const TarnAddress* a, const TarnAddress* b) {
  // Gives a copy of one address the port of the other, which leaves the host part to decide the
  // comparison.
  TarnAddress copy = *b;
  tarn_address_set_port(&copy, tarn_address_get_port(a));
  return tarn_address_equal(a, &copy);
}

void assign_foundation(TarnAgent* agent, TarnCandidate* candidate) {
  for (GSList* i = agent->streams; i != nullptr; i = i->next) {
    Stream* stream = static_cast<Stream*>(i->data);
    for (GSList* j = stream->components; j != nullptr; j = j->next) {
      Component* component = static_cast<Component*>(j->data);
      for (GSList* k = component->local_candidates; k != nullptr; k = k->next) {
        TarnCandidate* other = static_cast<TarnCandidate*>(k->data);
        if (other->type != candidate->type || other->transport != candidate->transport ||
            other->stream_id != candidate->stream_id ||
            !same_host(&candidate->base_addr, &other->base_addr)) {
          continue;
        }
        // In Google mode each relayed candidate keeps its own foundation, and with it the username
        // taken from its TURN server.
        if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE &&
            candidate->type == TARN_CANDIDATE_TYPE_RELAYED) {
          continue;
        }
        g_strlcpy(candidate->foundation, other->foundation, sizeof(candidate->foundation));
        // Related candidates share credentials too, so random ones assigned just before are thrown
        // away here.
        if (other->username != nullptr) {
          g_free(candidate->username);
          candidate->username = g_strdup(other->username);
        }
        if (other->password != nullptr) {
          g_free(candidate->password);
          candidate->password = g_strdup(other->password);
        }
        return;
      }
    }
  }
  // No relative found: the agent-wide counter gives a number that later candidates do not get
  // again, short of the counter wrapping.
  g_snprintf(candidate->foundation, sizeof(candidate->foundation), "%u",
             agent->next_candidate_id++);
}

// Appends the candidate unless one with the same address and base exists;
// FALSE (nothing added) when redundant.
bool add_local_candidate(TarnAgent* agent, unsigned int stream_id, Component* component,
                         TarnCandidate* candidate) {
  for (GSList* i = component->local_candidates; i != nullptr; i = i->next) {
    TarnCandidate* other = static_cast<TarnCandidate*>(i->data);
    // Without a NAT a server reports the host's own address, and the server-reflexive candidate
    // then equals the host candidate in both fields and is dropped.
    if (tarn_address_equal(&other->addr, &candidate->addr) &&
        tarn_address_equal(&other->base_addr, &candidate->base_addr)) {
      tarn_debug("Candidate %p (component-id %u) redundant, ignoring.",
                 static_cast<void*>(candidate), component->id);
      // The caller still owns the refused candidate and has to free it.
      return false;
    }
  }
  component->local_candidates = g_slist_append(component->local_candidates, candidate);
  // Pairs are made at once with the remote candidates already known. Foundation and priority must
  // be final by now, because the pair derives its own from them.
  conn_check_add_for_local_candidate(agent, stream_id, component, candidate);
  return true;
}

// Gives the candidate its foundation and adds it with its own socket; a
// redundant candidate is freed with the socket (FALSE).
bool add_candidate_with_socket(TarnAgent* agent, unsigned int stream_id, Component* component,
                               TarnCandidate* candidate, TarnSocket* sock) {
  // Takes over both candidate and socket, whatever the result. After false neither pointer may be
  // used.
  assign_foundation(agent, candidate);
  if (!add_local_candidate(agent, stream_id, component, candidate)) {
    tarn_candidate_free(candidate);
    tarn_socket_free(sock);
    return false;
  }
  component->sockets = g_slist_append(component->sockets, sock);
  return true;
}

// The priority follows from type and component alone, so two host candidates of one component on
// different addresses get equal values. Addresses and socket are left for the caller to fill in.
TarnCandidate* new_local_candidate(TarnAgent* agent, TarnCandidateType type,
                                   unsigned int stream_id, unsigned int component_id) {
  TarnCandidate* candidate = tarn_candidate_new(type);
  candidate->stream_id = stream_id;
  candidate->component_id = component_id;
  candidate->priority = discovery_candidate_priority(agent, type, component_id);
  return candidate;
}

// A candidate on the address whose base is the given socket's.
TarnCandidate* new_derived_candidate(TarnAgent* agent, TarnCandidateType type,
                                     unsigned int stream_id, unsigned int component_id,
                                     const TarnAddress* address, TarnSocket* base_socket) {
  TarnCandidate* candidate = new_local_candidate(agent, type, stream_id, component_id);
  candidate->addr = *address;
  // The base is the address that checks really leave from. A relayed candidate gets its sockptr
  // replaced by its caller afterwards but keeps this base.
  candidate->base_addr = base_socket->addr;
  candidate->sockptr = base_socket;
  return candidate;
}

// MSN modes: the Base64 of the first candidate's decoded username followed
// by the second's; null when either has none.
char* msn_joined_username(const TarnCandidate* first, const TarnCandidate* second) {
  // The order of the arguments matters: a local candidate puts the local name first, a learned
  // remote one the remote name.
  if (first->username == nullptr || second->username == nullptr) return nullptr;
  size_t first_len = 0, second_len = 0;
  unsigned char* first_name = g_base64_decode(first->username, &first_len);
  unsigned char* second_name = g_base64_decode(second->username, &second_len);
  // Joins the raw bytes, since two Base64 texts put together would have padding in the middle. The
  // lengths are passed because the bytes may contain zeros.
  std::string joined(reinterpret_cast<char*>(first_name), first_len);
  joined.append(reinterpret_cast<char*>(second_name), second_len);
  g_free(first_name);
  g_free(second_name);
  return g_base64_encode(reinterpret_cast<const unsigned char*>(joined.data()), joined.size());
}

void free_discovery(void* data, void*) { g_free(data); }

// Serves the first send and the retransmissions alike: the request stays in the item's buffer and
// goes out unchanged.
void send_discovery(CandidateDiscovery* item) {
  size_t len = stun_message_length(&item->stun_message);
  tarn_socket_send(item->socket, &item->server, static_cast<unsigned>(len),
                   reinterpret_cast<const char*>(item->stun_buffer));
}

void forget_discovery_transaction(CandidateDiscovery* item) {
  agent_forget_transaction(&item->stun_agent, &item->stun_message);
}

// Builds and sends the item's first request. The caller has already marked it pending and taken it
// off the count of unscheduled items.
void start_discovery_request(TarnAgent* agent, CandidateDiscovery* item) {
  char text[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(&item->server, text);
  tarn_debug("Agent %p : discovery - scheduling cand type %u addr %s.\n",
             static_cast<void*>(agent), item->type, text);
  agent_signal_component_state_change(agent, item->stream->id, item->component->id,
                                      TARN_COMPONENT_STATE_GATHERING);
  size_t len = item->type == TARN_CANDIDATE_TYPE_RELAYED
                   ? relay_discovery_create_request(agent, item)
                   : stun_bind_create(&item->stun_agent, &item->stun_message, item->stun_buffer,
                                      sizeof(item->stun_buffer));
  if (len == 0) {
    // No request could be built. Done with a null buffer keeps the item out of the running count
    // and out of the search for an answer's request.
    item->stun_message.buffer = nullptr;
    item->done = true;
    return;
  }
  // Both kinds of discovery choose their timer by the socket: a reliable one resends by itself, so
  // only the overall wait is timed.
  if (tarn_socket_is_reliable(item->socket)) {
    stun_timer_start_reliable(&item->timer, kDiscoveryReliableTimeoutMs);
  } else {
    stun_timer_start(&item->timer, kDiscoveryTimeoutMs, kDiscoveryRetransmissions);
  }
  send_discovery(item);
  // Due at once: the next tick refreshes the timer, finds it still running and sets the real due
  // time from what remains.
  item->next_tick_ms = tarn_monotonic_ms();
}

// One round over the items; FALSE when nothing runs any more.
bool discovery_tick_unlocked(TarnAgent* agent) {
  static unsigned tick_count = 0;
  if (++tick_count % 50 == 0) {
    tarn_debug("Agent %p : discovery tick #%d with list %p (1)", static_cast<void*>(agent),
               tick_count, static_cast<void*>(agent->discovery_list));
  }
  unsigned running = 0;
  // Unlike the connectivity checks this is not paced by item: one round starts each item that has
  // not been sent yet.
  for (GSList* i = agent->discovery_list; i != nullptr; i = i->next) {
    CandidateDiscovery* item = static_cast<CandidateDiscovery*>(i->data);
    if (!item->pending) {
      item->pending = true;
      // Goes together with pending, so an item is taken off the count once per send, also after an
      // alternate server has put it back.
      agent->discovery_unsched_items--;
      start_discovery_request(agent, item);
      if (!item->done) running++;
      continue;
    }
    if (item->done) continue;
    // An item that is not done but has no message was cancelled from outside; without this test it
    // would be counted as running for good.
    if (item->stun_message.buffer == nullptr) {
      tarn_debug("Agent %p : STUN discovery was cancelled, marking discovery done.",
                 static_cast<void*>(agent));
      item->done = true;
      continue;
    }
    uint64_t now = tarn_monotonic_ms();
    if (now >= item->next_tick_ms) {
      switch (stun_timer_refresh(&item->timer)) {
        case STUN_USAGE_TIMER_RETURN_TIMEOUT:
          forget_discovery_transaction(item);
          item->done = true;
          tarn_debug("Agent %p : bind discovery timed out, aborting discovery item.",
                     static_cast<void*>(agent));
          // Continues with the next item of the loop, past the counter below, so the timed-out
          // item no longer holds gathering open.
          continue;
        case STUN_USAGE_TIMER_RETURN_RETRANSMIT:
          send_discovery(item);
          break;
        case STUN_USAGE_TIMER_RETURN_SUCCESS:
          break;
      }
      item->next_tick_ms = now + stun_timer_remainder(&item->timer);
    }
    running++;
  }
  if (running == 0) {
    tarn_debug("Agent %p : Candidate gathering FINISHED, stopping discovery timer.",
               static_cast<void*>(agent));
    // The list is emptied before gathering is reported, so whatever that report leads to finds no
    // finished items. The loop's nodes are gone after this and must not be touched.
    discovery_free(agent);
    agent_gathering_done(agent);
    return false;
  }
  return true;
}

bool discovery_tick(void* data) {
  TarnAgent* agent = static_cast<TarnAgent*>(data);
  // A refused lock ends the source without a look at the agent.
  if (!agent_lock_for_source("priv_discovery_tick")) return false;
  bool go_on = discovery_tick_unlocked(agent);
  if (!go_on) agent_source_stop(&agent->discovery_timer_source);
  agent_unlock();
  return go_on;
}

// Queues a request without sending it. The zeroed item starts with pending and done false, which
// is what the tick takes as ready to send.
void add_server_reflexive_discovery(TarnAgent* agent, Stream* stream, Component* component,
                                    TarnCandidate* host, const TarnAddress* server) {
  CandidateDiscovery* item =
      static_cast<CandidateDiscovery*>(g_malloc0(sizeof(CandidateDiscovery)));
  item->agent = agent;
  item->type = TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE;
  // The host candidate's own socket is borrowed, because the address a server reports is that of
  // this socket's NAT mapping and of no other.
  item->socket = host->sockptr;
  item->server = *server;
  item->stream = stream;
  item->component = component;
  unsigned flags = 0;
  if (agent->compatibility == TARN_COMPATIBILITY_OC2007 ||
      agent->compatibility == TARN_COMPATIBILITY_OC2007R2) {
    flags = STUN_AGENT_USAGE_NO_ALIGNED_ATTRIBUTES;
  }
  // Each item has a STUN agent of its own, so validating a message against one item leaves the
  // transactions of the others alone.
  stun_agent_init(&item->stun_agent, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489, flags);
  tarn_debug("Agent %p : Adding new srv-rflx candidate discovery %p\n", static_cast<void*>(agent),
             static_cast<void*>(item));
  agent->discovery_list = g_slist_append(agent->discovery_list, item);
  agent->discovery_unsched_items++;
}

void free_address(void* data, void*) { tarn_address_free(static_cast<TarnAddress*>(data)); }
void free_text(void* data, void*) { g_free(data); }

// The addresses to gather on: the agent's own list, else the interfaces'.
GSList* gather_addresses(TarnAgent* agent) {
  // The caller owns the list and its addresses in both cases, which is why the agent's configured
  // ones are duplicated. A configured list replaces the interfaces instead of adding to them.
  GSList* addresses = nullptr;
  if (agent->local_addresses != nullptr) {
    for (GSList* i = agent->local_addresses; i != nullptr; i = i->next)
      addresses = g_slist_append(addresses, tarn_address_dup(static_cast<TarnAddress*>(i->data)));
    return addresses;
  }
  GSList* ips = tarn_interfaces_get_local_ips();
  for (GSList* i = ips; i != nullptr; i = i->next) {
    TarnAddress* addr = tarn_address_new();
    // An address text that does not parse is dropped without failing the rest.
    if (tarn_address_set_from_string(addr, static_cast<char*>(i->data))) {
      addresses = g_slist_append(addresses, addr);
    } else {
      tarn_address_free(addr);
    }
  }
  g_slist_foreach(ips, free_text, nullptr);
  g_slist_free(ips);
  return addresses;
}

// Tries the ports from min_port up to and including max_port: with 5000 and 5002 it tries three
// and then returns null. A min_port of 0 means one attempt on any port the system picks. The port
// of base is overwritten.
TarnCandidate* add_host_in_port_range(TarnAgent* agent, Stream* stream, Component* component,
                                      const TarnAddress* base) {
  unsigned port = component->min_port;
  while (true) {
    TarnAddress addr = *base;
    tarn_address_set_port(&addr, port);
    tarn_debug("Agent %p: Trying to create host candidate on port %d", static_cast<void*>(agent),
               port);
    TarnCandidate* host =
        discovery_add_local_host_candidate(agent, stream->id, component->id, &addr);
    if (host != nullptr || component->min_port == 0 || port >= component->max_port) return host;
    port++;
  }
}

// Takes back the whole stream, including components whose sockets had been bound. Sockets are
// detached before they are freed, and the lists are set to null because the components live on.
void fail_gathering(TarnAgent* agent, Stream* stream) {
  for (GSList* i = stream->components; i != nullptr; i = i->next) {
    Component* component = static_cast<Component*>(i->data);
    component_detach_all_sockets(component);
    for (GSList* j = component->local_candidates; j != nullptr; j = j->next)
      tarn_candidate_free(static_cast<TarnCandidate*>(j->data));
    g_slist_free(component->local_candidates);
    component->local_candidates = nullptr;
    for (GSList* j = component->sockets; j != nullptr; j = j->next)
      tarn_socket_free(static_cast<TarnSocket*>(j->data));
    g_slist_free(component->sockets);
    component->sockets = nullptr;
  }
  // Pairs and discoveries still point at the freed candidates and sockets. Both prune calls free
  // them without following those pointers, but they must run before any tick does.
  conn_check_prune_stream(agent, stream);
  discovery_prune_stream(agent, stream->id);
}

}  // namespace

// The monotonic clock does not jump when the system time is set, so due times stay valid. 12 s and
// 345678901 ns give 12345; widening before the multiplication avoids overflow where time_t has 32
// bits.
uint64_t tarn_monotonic_ms(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000 + static_cast<uint64_t>(ts.tv_nsec) / 1000000;
}

// Lists IPv4 addresses as strings that the caller must free together with the list. Loopback is
// included, and a failed query gives an empty list.
GSList* tarn_interfaces_get_local_ips(void) {
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) {
    perror("getifaddrs");
    return nullptr;
  }
  GSList* ips = nullptr;
  std::string previous;
  for (struct ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr || i->ifa_addr->sa_family != AF_INET) continue;
    // An alias such as eth0:1 is cut to eth0 and so counts as the same interface. Only the
    // previous name is remembered, so this relies on an interface's entries following one another.
    std::string name(i->ifa_name);
    size_t colon = name.find(':');
    if (colon != std::string::npos) name.resize(colon);
    // One address per interface: the first.
    if (name == previous) continue;
    // Remembered before the test for being up, so further entries of an interface that is down are
    // skipped as well.
    previous = name;
    if ((i->ifa_flags & IFF_UP) == 0) continue;
    char text[INET_ADDRSTRLEN];
    const struct sockaddr_in* sin = reinterpret_cast<const struct sockaddr_in*>(i->ifa_addr);
    inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
    ips = g_slist_append(ips, g_strdup(text));
  }
  freeifaddrs(list);
  return ips;
}

// Initialises the output even when it returns false, which happens when no server is set or its
// text does not parse.
bool discovery_stun_server_address(TarnAgent* agent, TarnAddress* server) {
  tarn_address_init(server);
  if (agent->stun_server_ip == nullptr ||
      !tarn_address_set_from_string(server, agent->stun_server_ip)) {
    return false;
  }
  tarn_address_set_port(server, agent->stun_server_port);
  return true;
}

uint32_t discovery_candidate_priority(TarnAgent* agent, TarnCandidateType type,
                                      unsigned int component_id) {
  // Google and MSN modes use fixed values by type, so the component has no influence there.
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
    switch (type) {
      case TARN_CANDIDATE_TYPE_HOST: return 1000;
      case TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      case TARN_CANDIDATE_TYPE_PEER_REFLEXIVE: return 900;
      case TARN_CANDIDATE_TYPE_RELAYED: return 500;
    }
  }
  if (agent_is_msn(agent)) {
    switch (type) {
      case TARN_CANDIDATE_TYPE_HOST: return 830;
      case TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE:
      case TARN_CANDIDATE_TYPE_PEER_REFLEXIVE: return 550;
      case TARN_CANDIDATE_TYPE_RELAYED: return 450;
    }
  }
  // Ids from 1 to 256 fit the low byte: component 1 gives 255 and component 2 gives 254. Id 0
  // would carry into the next field and ids above 256 would wrap.
  uint32_t local = 256 - component_id;
  switch (type) {
    // For component 1 a host gets 2013265920 + 256 + 255 = 2013266431, a peer-reflexive candidate
    // 1845494015, a server-reflexive one 1677721855 and a relayed one 1006633215.
    case TARN_CANDIDATE_TYPE_HOST: return (120u << 24) + (1u << 8) + local;
    case TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE: return (100u << 24) + local;
    case TARN_CANDIDATE_TYPE_PEER_REFLEXIVE: return (110u << 24) + local;
    case TARN_CANDIDATE_TYPE_RELAYED: return (60u << 24) + local;
  }
  return 0;
}

// Null means an unknown component, a socket that could not be opened or a redundant candidate. The
// new candidate is not signalled here; discovery_gather_candidates does that once the whole stream
// has succeeded.
TarnCandidate* discovery_add_local_host_candidate(TarnAgent* agent, unsigned int stream_id,
                                                  unsigned int component_id,
                                                  const TarnAddress* address) {
  Stream* stream;
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, &stream, &component)) return nullptr;
  TarnSocket* sock = tarn_udp_bsd_socket_new(address);
  if (sock == nullptr) return nullptr;
  // Only the component's watch reads it, through batches that split what
  // the kernel joined; a relay's TURN socket on it never reads it itself.
  tarn_udp_bsd_socket_take_joined(sock);
  agent_set_socket_tos(agent, sock, stream->tos);
  TarnCandidate* candidate =
      new_local_candidate(agent, TARN_CANDIDATE_TYPE_HOST, stream_id, component_id);
  // The address is read back from the socket, because the one asked for may have had port 0.
  candidate->addr = sock->addr;
  candidate->base_addr = sock->addr;
  candidate->sockptr = sock;
  assign_credentials(agent, candidate);
  // On failure the candidate and the socket are already freed, so there is nothing left to undo.
  if (!add_candidate_with_socket(agent, stream_id, component, candidate, sock)) return nullptr;
  component_attach_socket(agent, stream_id, component, sock);
  return candidate;
}

// Adds the address a STUN server reported for base_socket and signals it at once, since host
// candidates have been announced by then.
TarnCandidate* discovery_add_server_reflexive_candidate(TarnAgent* agent, unsigned int stream_id,
                                                        unsigned int component_id,
                                                        const TarnAddress* address,
                                                        TarnSocket* base_socket) {
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, nullptr, &component)) return nullptr;
  TarnCandidate* candidate = new_derived_candidate(
      agent, TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, stream_id, component_id, address, base_socket);
  assign_credentials(agent, candidate);
  assign_foundation(agent, candidate);
  if (!add_local_candidate(agent, stream_id, component, candidate)) {
    // The socket is not freed with it: it belongs to the host candidate.
    tarn_candidate_free(candidate);
    return nullptr;
  }
  agent_signal_new_candidate(agent, candidate);
  return candidate;
}

// Wraps the relayed address in a TURN socket over base_socket. The new socket is handed over to
// the component, or freed when the candidate is redundant; base_socket is left alone either way.
TarnCandidate* discovery_add_relay_candidate(TarnAgent* agent, unsigned int stream_id,
                                             unsigned int component_id,
                                             const TarnAddress* address,
                                             TarnSocket* base_socket, TurnServer* turn) {
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, nullptr, &component)) return nullptr;
  TarnSocket* sock =
      tarn_turn_socket_new(agent->main_context, address, base_socket, &turn->server,
                           turn->username, turn->password, agent_to_turn_compatibility(agent));
  if (sock == nullptr) return nullptr;
  TarnCandidate* candidate = new_derived_candidate(agent, TARN_CANDIDATE_TYPE_RELAYED, stream_id,
                                                   component_id, address, base_socket);
  // Checks have to go through the relay, so the base socket set by new_derived_candidate is
  // replaced.
  candidate->sockptr = sock;
  candidate->turn = turn;
  assign_credentials(agent, candidate);
  // Google mode uses the TURN username as the candidate's, so the random one is dropped.
  if (agent->compatibility == TARN_COMPATIBILITY_GOOGLE) {
    g_free(candidate->username);
    candidate->username = g_strdup(turn->username);
  }
  // No watch of its own: it shares the relay connection's descriptor.
  if (!add_candidate_with_socket(agent, stream_id, component, candidate, sock)) return nullptr;
  agent_signal_new_candidate(agent, candidate);
  return candidate;
}

// Adds the address under which a peer saw one of our checks. It is not signalled here, and null
// also covers a redundant address.
TarnCandidate* discovery_add_peer_reflexive_candidate(TarnAgent* agent, unsigned int stream_id,
                                                      unsigned int component_id,
                                                      const TarnAddress* address,
                                                      TarnSocket* base_socket,
                                                      TarnCandidate* local,
                                                      TarnCandidate* remote) {
  Component* component;
  if (!agent_find_component(agent, stream_id, component_id, nullptr, &component)) return nullptr;
  TarnCandidate* candidate = new_derived_candidate(
      agent, TARN_CANDIDATE_TYPE_PEER_REFLEXIVE, stream_id, component_id, address, base_socket);
  assign_foundation(agent, candidate);
  // assign_foundation may have copied a relative's credentials. They are cleared first because
  // without a local candidate neither branch below sets any.
  g_free(candidate->username);
  g_free(candidate->password);
  candidate->username = candidate->password = nullptr;
  if (agent_is_msn(agent) && local != nullptr && remote != nullptr) {
    candidate->username = msn_joined_username(local, remote);
    candidate->password = g_strdup(local->password);
  } else if (local != nullptr) {
    candidate->username = g_strdup(local->username);
    candidate->password = g_strdup(local->password);
  }
  if (!add_local_candidate(agent, stream_id, component, candidate)) {
    tarn_candidate_free(candidate);
    return nullptr;
  }
  return candidate;
}

// Records an unknown address a check came from as a remote candidate and signals it. It does not
// look for an existing candidate with that address and makes no pair; both are left to the caller.
TarnCandidate* discovery_learn_remote_peer_reflexive_candidate(
    TarnAgent* agent, Stream* stream, Component* component, uint32_t priority,
    const TarnAddress* remote_address, TarnSocket*, TarnCandidate* local,
    TarnCandidate* remote) {
  TarnCandidate* candidate = tarn_candidate_new(TARN_CANDIDATE_TYPE_PEER_REFLEXIVE);
  candidate->addr = *remote_address;
  candidate->base_addr = *remote_address;
  candidate->stream_id = stream->id;
  candidate->component_id = component->id;
  candidate->priority = priority != 0
                            ? priority
                            : discovery_candidate_priority(agent, TARN_CANDIDATE_TYPE_PEER_REFLEXIVE,
                                                           component->id);
  // Foundation: that of a peer-reflexive candidate on the same host, else the
  // smallest number no remote candidate uses.
  TarnCandidate* same = nullptr;
  for (GSList* i = component->remote_candidates; i != nullptr && same == nullptr; i = i->next) {
    TarnCandidate* other = static_cast<TarnCandidate*>(i->data);
    if (other->type == TARN_CANDIDATE_TYPE_PEER_REFLEXIVE && same_host(remote_address, &other->addr))
      same = other;
  }
  if (same != nullptr) {
    g_strlcpy(candidate->foundation, same->foundation, sizeof(candidate->foundation));
  } else {
    // With foundations 1, 2 and 4 in use this settles on 3. The list is finite, so the search
    // ends.
    for (unsigned n = 1;; n++) {
      char text[TARN_CANDIDATE_MAX_FOUNDATION];
      g_snprintf(text, sizeof(text), "%u", n);
      bool used = false;
      for (GSList* i = component->remote_candidates; i != nullptr && !used; i = i->next)
        used = strcmp(static_cast<TarnCandidate*>(i->data)->foundation, text) == 0;
      if (!used) {
        g_strlcpy(candidate->foundation, text, sizeof(candidate->foundation));
        break;
      }
    }
  }
  // Mirrors the local case: the remote name comes first and the password is the remote one.
  // Without a remote candidate the credentials come from the relative found above, or stay unset.
  if (agent_is_msn(agent) && local != nullptr && remote != nullptr) {
    candidate->username = msn_joined_username(remote, local);
    candidate->password = g_strdup(remote->password);
  } else if (remote != nullptr) {
    candidate->username = g_strdup(remote->username);
    candidate->password = g_strdup(remote->password);
  } else if (same != nullptr) {
    candidate->username = g_strdup(same->username);
    candidate->password = g_strdup(same->password);
  }
  component->remote_candidates = g_slist_append(component->remote_candidates, candidate);
  agent_signal_new_remote_candidate(agent, candidate);
  return candidate;
}

// Does nothing while a timer is running, because its next round picks up newly queued items
// anyway.
void discovery_schedule(TarnAgent* agent) {
  if (agent->discovery_list == nullptr || agent->discovery_unsched_items == 0 ||
      agent->discovery_timer_source != nullptr) {
    return;
  }
  // The first round runs right away. When it already finishes everything it has reported gathering
  // as done, and no timer is needed.
  if (discovery_tick_unlocked(agent)) {
    agent->discovery_timer_source =
        agent_timeout_add_with_context(agent, agent->timer_ta, discovery_tick, agent);
  }
}

void discovery_free(TarnAgent* agent) {
  // Transactions go first, while each item's STUN agent and buffer still exist.
  for (GSList* i = agent->discovery_list; i != nullptr; i = i->next)
    forget_discovery_transaction(static_cast<CandidateDiscovery*>(i->data));
  g_slist_foreach(agent->discovery_list, free_discovery, nullptr);
  g_slist_free(agent->discovery_list);
  agent->discovery_list = nullptr;
  agent->discovery_unsched_items = 0;
  agent_source_stop(&agent->discovery_timer_source);
}

// Reads item->stream, so it must be called before the stream itself is freed.
void discovery_prune_stream(TarnAgent* agent, unsigned int stream_id) {
  GSList* kept = nullptr;
  for (GSList* i = agent->discovery_list; i != nullptr; i = i->next) {
    CandidateDiscovery* item = static_cast<CandidateDiscovery*>(i->data);
    if (item->stream->id == stream_id) {
      // Items already sent have left this count, so taking them off again would make it wrong for
      // the other streams.
      if (!item->pending) agent->discovery_unsched_items--;
      forget_discovery_transaction(item);
      g_free(item);
    } else {
      kept = g_slist_append(kept, item);
    }
  }
  g_slist_free(agent->discovery_list);
  agent->discovery_list = kept;
  if (kept == nullptr) agent_source_stop(&agent->discovery_timer_source);
}

// Offers a received message to the items waiting on this stream, component and socket, each with
// its own STUN agent. *found is written only on a match, so the caller has to set it to null
// beforehand.
StunValidationStatus discovery_validate(TarnAgent* agent, Stream* stream, Component* component,
                                        TarnSocket* socket, StunMessage* msg, const uint8_t* buf,
                                        size_t len, CandidateDiscovery** found) {
  void* item = nullptr;
  StunValidationStatus status = pending_request_validate(
      agent->discovery_list, stream, component, socket,
      [](void* data, Stream* s, Component* c, TarnSocket* sock) -> StunAgent* {
        CandidateDiscovery* d = static_cast<CandidateDiscovery*>(data);
        return d->stream == s && d->component == c && d->socket == sock ? &d->stun_agent : nullptr;
      },
      msg, buf, len, &item);
  if (item != nullptr) *found = static_cast<CandidateDiscovery*>(item);
  return status;
}

// False means that no discovery still in progress sent the matching request, so the caller can try
// other owners of the message. A finished item stays in the list until the tick clears it.
bool discovery_handle_response(TarnAgent* agent, StunMessage* msg) {
  CandidateDiscovery* item = static_cast<CandidateDiscovery*>(
      pending_request_find(agent->discovery_list, msg, [](void* data) -> StunMessage* {
        CandidateDiscovery* d = static_cast<CandidateDiscovery*>(data);
        return d->stun_message.buffer == nullptr || d->done ? nullptr : &d->stun_message;
      }));
  if (item == nullptr) return false;
  if (item->type == TARN_CANDIDATE_TYPE_RELAYED) {
    relay_discovery_handle_response(agent, item, msg);
    return true;
  }
  struct sockaddr_storage mapped, alternate;
  socklen_t mapped_len = sizeof(mapped), alternate_len = sizeof(alternate);
  StunUsageBindReturn res =
      stun_bind_process(msg, &mapped, &mapped_len, &alternate, &alternate_len);
  tarn_debug("Agent %p : stun_bind_process/disc for %p res %d.", static_cast<void*>(agent),
             static_cast<void*>(item), static_cast<int>(res));
  if (res == STUN_USAGE_BIND_RETURN_SUCCESS) {
    TarnAddress addr;
    tarn_address_init(&addr);
    tarn_address_set_from_sockaddr(&addr, reinterpret_cast<struct sockaddr*>(&mapped));
    // The result is ignored on purpose: a redundant address ends the discovery just as well as a
    // new one.
    discovery_add_server_reflexive_candidate(agent, item->stream->id, item->component->id,
                                             &addr, item->socket);
    item->stun_message.buffer = nullptr;
    item->done = true;
  } else if (res == STUN_USAGE_BIND_RETURN_ERROR) {
    item->stun_message.buffer = nullptr;
    item->done = true;
  } else if (res == STUN_USAGE_BIND_RETURN_ALTERNATE_SERVER) {
    // Being sent to another server puts the item back in its unsent state. The next tick builds a
    // new request to the new address, and the count has to go up because that tick takes it down
    // again.
    tarn_address_set_from_sockaddr(&item->server, reinterpret_cast<struct sockaddr*>(&alternate));
    item->stun_message.buffer = nullptr;
    item->pending = false;
    agent->discovery_unsched_items++;
  }
  // Any other result leaves the item running, so its timer goes on until a usable answer or the
  // time-out.
  return true;
}

// All or nothing for a stream: one component without a host socket on one address undoes the rest.
// An empty address list is no failure and ends with no host candidates.
bool discovery_gather_candidates(TarnAgent* agent, Stream* stream) {
  tarn_debug("Agent %p : In %s mode, starting candidate gathering.", static_cast<void*>(agent),
             agent->full_mode ? "ICE-FULL" : "ICE-LITE");
  TarnAddress server;
  // Outside full mode neither STUN nor relay discoveries are queued, which leaves the host
  // candidates.
  bool have_server = agent->full_mode && discovery_stun_server_address(agent, &server);
  GSList* addresses = gather_addresses(agent);
  bool ok = true;
  for (GSList* i = addresses; i != nullptr && ok; i = i->next) {
    const TarnAddress* addr = static_cast<const TarnAddress*>(i->data);
    for (GSList* j = stream->components; j != nullptr && ok; j = j->next) {
      Component* component = static_cast<Component*>(j->data);
      TarnCandidate* host = add_host_in_port_range(agent, stream, component, addr);
      if (host == nullptr) {
        char text[TARN_ADDRESS_STRING_LEN];
        tarn_address_to_string(addr, text);
        tarn_debug("Agent %p: Unable to add local host candidate %s for s%d:%d. Invalid interface?",
                   static_cast<void*>(agent), text, stream->id, component->id);
        ok = false;
        break;
      }
      // The host candidate has to exist first, because the discoveries send from its socket.
      if (have_server) add_server_reflexive_discovery(agent, stream, component, host, &server);
      if (agent->full_mode) relay_add_discoveries(agent, stream, component, host);
    }
  }
  g_slist_foreach(addresses, free_address, nullptr);
  g_slist_free(addresses);
  if (!ok) {
    fail_gathering(agent, stream);
    return false;
  }
  // Set before the signals, so a handler that looks at the stream sees it gathering. Candidates
  // are announced only now because a failure above would have freed them.
  stream->gathering = true;
  for (GSList* j = stream->components; j != nullptr; j = j->next) {
    Component* component = static_cast<Component*>(j->data);
    for (GSList* k = component->local_candidates; k != nullptr; k = k->next)
      agent_signal_new_candidate(agent, static_cast<TarnCandidate*>(k->data));
  }
  // With requests queued the tick reports the end of gathering later; without any it has to be
  // reported here, since no timer would do it.
  if (agent->discovery_unsched_items > 0) {
    discovery_schedule(agent);
  } else {
    tarn_debug("Agent %p: Candidate gathering FINISHED, no scheduled items.",
               static_cast<void*>(agent));
    agent_gathering_done(agent);
  }
  return true;
}
