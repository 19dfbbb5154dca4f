// The agent's records and public interface: defaults, ids, credentials,
// argument checks, state events, per-agent event handlers, priorities,
// foundations and gathering on restricted local addresses.
#include "tarnwick/agent.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "agent/agent_priv.h"
#include "agent/conncheck.h"
#include "agent/discovery.h"
#include "tarnwick/util/gmem.h"

namespace {

// Checks an agent both through its public calls and by reading the records behind them. A test
// usually makes its own agent, adds a stream and, where candidates are needed, restricts gathering
// to loopback addresses so that it ends within the call. Events are queued under the agent lock
// and delivered at its release, first to the agent's own handlers and then to process-wide
// function pointers. Those pointers, the counters they feed and the random source hook are shared
// by the whole process, so a test that replaces one must put it back before the next test runs.
struct AgentDeleter {
  void operator()(TarnAgent* agent) const {
    // Freeing takes two steps in this order: tarn_agent_free tears down what the agent holds but
    // leaves the struct's own memory, which g_free then returns. Code that frees an agent by hand
    // has to do both.
    tarn_agent_free(agent);
    g_free(agent);
  }
};
using AgentPtr = std::unique_ptr<TarnAgent, AgentDeleter>;

AgentPtr new_agent(TarnCompatibility compat = TARN_COMPATIBILITY_GOOGLE) {
  return AgentPtr(tarn_agent_new(nullptr, compat));
}

// Collects component 1 of the stream, in list order. The pointers are the agent's own records, not
// copies, so they must not be freed and are good only while the agent lives. An unknown stream
// gives an empty vector.
std::vector<TarnCandidate*> local_candidates(TarnAgent* agent, unsigned stream) {
  std::vector<TarnCandidate*> out;
  Component* component;
  if (agent_find_component(agent, stream, 1, nullptr, &component)) {
    for (GSList* i = component->local_candidates; i != nullptr; i = i->next)
      out.push_back(static_cast<TarnCandidate*>(i->data));
  }
  return out;
}

// An empty string passes, so callers check the length as well. The cast matters because isalnum is
// undefined for negative char values.
bool all_alnum(const std::string& s) {
  for (char c : s)
    if (!isalnum(static_cast<unsigned char>(c))) return false;
  return true;
}

TEST(AgentTest, NewAgentHasTheDefaults) {
  AgentPtr agent = new_agent();
  EXPECT_EQ(agent->stun_server_port, 3478u);
  EXPECT_TRUE(agent->controlling_mode);
  EXPECT_EQ(agent->max_conn_checks, 100u);
  EXPECT_EQ(agent->timer_ta, 0u);
  EXPECT_EQ(agent->keepalive_interval_ms, 25000u);
  EXPECT_FALSE(agent->full_mode);
  // Ids count from 1, so the first stream added to a fresh agent is stream 1; several tests below
  // rely on that.
  EXPECT_EQ(agent->next_candidate_id, 1u);
  EXPECT_EQ(agent->next_stream_id, 1u);
  EXPECT_EQ(tarn_agent_get_compatibility(agent.get()), TARN_COMPATIBILITY_GOOGLE);
  EXPECT_FALSE(tarn_agent_get_prune_on_nomination(agent.get()));
}

TEST(AgentTest, StreamsAndComponentsAreNumberedWithFreshCredentials) {
  AgentPtr agent = new_agent();
  EXPECT_EQ(tarn_agent_add_stream(agent.get(), 1), 1u);
  // The flag is switched on between the two streams. A stream takes the value in force when it is
  // added, so stream 2 has it while stream 1 keeps false.
  tarn_agent_set_prune_on_nomination(agent.get(), true);
  EXPECT_EQ(tarn_agent_add_stream(agent.get(), 3), 2u);
  Stream* second = agent_find_stream(agent.get(), 2);
  ASSERT_NE(second, nullptr);
  EXPECT_TRUE(second->prune_on_nomination);
  EXPECT_FALSE(agent_find_stream(agent.get(), 1)->prune_on_nomination);
  // Component ids also run from 1 up to the count asked for: three components give 1, 2 and 3, and
  // 4 is refused below. The lookup accepts null for results the caller does not want.
  for (unsigned id = 1; id <= 3; id++) {
    Component* component = nullptr;
    ASSERT_TRUE(agent_find_component(agent.get(), 2, id, nullptr, &component));
    EXPECT_EQ(component->id, id);
    EXPECT_EQ(component->state, TARN_COMPONENT_STATE_DISCONNECTED);
  }
  EXPECT_FALSE(agent_find_component(agent.get(), 2, 4, nullptr, nullptr));

  // The credentials are handed out as strings the caller owns, hence the four g_free calls at the
  // end.
  char *ufrag1, *pwd1, *ufrag2, *pwd2;
  ASSERT_TRUE(tarn_agent_get_local_credentials(agent.get(), 1, &ufrag1, &pwd1));
  ASSERT_TRUE(tarn_agent_get_local_credentials(agent.get(), 2, &ufrag2, &pwd2));
  EXPECT_EQ(strlen(ufrag1), 4u);
  EXPECT_EQ(strlen(pwd1), 22u);
  EXPECT_TRUE(all_alnum(ufrag1) && all_alnum(pwd1));
  // The passwords are compared and not the ufrags: with 4 characters, two independent ufrags could
  // coincide by chance far more easily than two passwords of 22.
  EXPECT_STRNE(pwd1, pwd2);
  g_free(ufrag1);
  g_free(pwd1);
  g_free(ufrag2);
  g_free(pwd2);
}

TEST(AgentTest, UnknownIdsAndMissingArgumentsAreRefused) {
  AgentPtr agent = new_agent();
  unsigned stream = tarn_agent_add_stream(agent.get(), 1);
  char* ufrag = nullptr;
  char* pwd = nullptr;
  EXPECT_FALSE(tarn_agent_get_local_credentials(agent.get(), 9, &ufrag, &pwd));
  // The refused call has left no string behind, so there is nothing to free.
  EXPECT_EQ(ufrag, nullptr);
  EXPECT_FALSE(tarn_agent_get_local_credentials(agent.get(), stream, &ufrag, nullptr));
  EXPECT_FALSE(tarn_agent_set_remote_credentials(agent.get(), 9, "u", "p"));
  EXPECT_FALSE(tarn_agent_set_remote_credentials(agent.get(), stream, nullptr, "p"));
  // The stream has one component, so component 2 does not exist. Failure is -1, while success
  // returns the number of candidates taken, so 0 would not mean an error.
  EXPECT_EQ(tarn_agent_set_remote_candidates(agent.get(), stream, 2, nullptr), -1);
  EXPECT_EQ(tarn_agent_get_local_candidates(agent.get(), 9, 1), nullptr);
  EXPECT_FALSE(tarn_agent_attach_recv(agent.get(), stream, 2, nullptr, nullptr, nullptr));
  EXPECT_FALSE(tarn_agent_gather_candidates(agent.get(), 9));
  // Nothing is selected yet: nothing is sent.
  EXPECT_EQ(tarn_agent_send(agent.get(), stream, 1, 3, "abc"), -1);
  EXPECT_EQ(tarn_agent_send(agent.get(), stream, 5, 3, "abc"), -1);

  // Remote credentials are cut to 256 characters.
  std::string long_text(400, 'x');
  EXPECT_TRUE(tarn_agent_set_remote_credentials(agent.get(), stream, long_text.c_str(), "p"));
  EXPECT_EQ(strlen(agent_find_stream(agent.get(), stream)->remote_ufrag), 256u);
}

TEST(AgentTest, RelayInfoIsCheckedBeforeItIsStored) {
  AgentPtr agent = new_agent();
  unsigned stream = tarn_agent_add_stream(agent.get(), 1);
  // The first row is good and each later row spoils one argument. The type is a plain int so that
  // the table can hold 3, a value outside the enum, and it is cast only at the call. The name in
  // the ip column is refused because a numeric address is expected there.
  struct Case {
    unsigned stream, component;
    const char* ip;
    unsigned port;
    const char* user;
    const char* pass;
    int type;
    bool ok;
  } cases[] = {
      {stream, 1, "127.0.0.1", 3478, "u", "p", TARN_RELAY_TYPE_TURN_TCP, true},
      {stream, 1, "127.0.0.1", 0, "u", "p", TARN_RELAY_TYPE_TURN_TCP, false},
      {stream, 1, "127.0.0.1", 3478, "u", "p", 3, false},
      {stream, 1, nullptr, 3478, "u", "p", TARN_RELAY_TYPE_TURN_UDP, false},
      {stream, 1, "127.0.0.1", 3478, nullptr, "p", TARN_RELAY_TYPE_TURN_UDP, false},
      {stream, 1, "127.0.0.1", 3478, "u", nullptr, TARN_RELAY_TYPE_TURN_UDP, false},
      {stream, 1, "relay.invalid", 3478, "u", "p", TARN_RELAY_TYPE_TURN_UDP, false},
      {stream, 2, "127.0.0.1", 3478, "u", "p", TARN_RELAY_TYPE_TURN_UDP, false},
      {stream + 1, 1, "127.0.0.1", 3478, "u", "p", TARN_RELAY_TYPE_TURN_UDP, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tarn_agent_set_relay_info(agent.get(), c.stream, c.component, c.ip, c.port, c.user,
                                        c.pass, static_cast<TarnRelayType>(c.type)),
              c.ok)
        << (c.ip ? c.ip : "null") << " " << c.port << " type " << c.type;
  }
  Component* component;
  ASSERT_TRUE(agent_find_component(agent.get(), stream, 1, nullptr, &component));
  // One entry for nine calls: the eight refused ones stored nothing, not even partly.
  ASSERT_EQ(g_slist_length(component->turn_servers), 1u);
  TurnServer* turn = static_cast<TurnServer*>(component->turn_servers->data);
  EXPECT_EQ(tarn_address_get_port(&turn->server), 3478u);
  EXPECT_STREQ(turn->username, "u");
  EXPECT_EQ(turn->type, TARN_RELAY_TYPE_TURN_TCP);
}

// The process-wide pointer takes a plain function without a user data argument, so what it records
// has to live in a global.
std::vector<unsigned> g_state_events;
void record_state(TarnAgent*, unsigned, unsigned, unsigned state) {
  g_state_events.push_back(state);
}

TEST(AgentTest, StateChangesRaiseOneEventEachAfterTheLockIsReleased) {
  AgentPtr agent = new_agent();
  unsigned stream = tarn_agent_add_stream(agent.get(), 1);
  auto saved = tarn_agent_signal_component_state_changed;
  tarn_agent_signal_component_state_changed = record_state;
  g_state_events.clear();
  // State changes are signalled with the lock held; the release further down is what delivers
  // them.
  agent_lock();
  // Of these four calls only the first counts. The second repeats the state already set, 6 is not
  // a valid state, and the stream has no component 7. One event is therefore expected after the
  // unlock.
  agent_signal_component_state_change(agent.get(), stream, 1, TARN_COMPONENT_STATE_GATHERING);
  agent_signal_component_state_change(agent.get(), stream, 1, TARN_COMPONENT_STATE_GATHERING);
  agent_signal_component_state_change(agent.get(), stream, 1, static_cast<TarnComponentState>(6));
  agent_signal_component_state_change(agent.get(), stream, 7, TARN_COMPONENT_STATE_READY);
  // Held back while the lock is held.
  EXPECT_TRUE(g_state_events.empty());
  agent_unlock();
  EXPECT_EQ(g_state_events, std::vector<unsigned>{TARN_COMPONENT_STATE_GATHERING});
  // Events of an agent freed before the lock is released are dropped.
  g_state_events.clear();
  // Held as a raw pointer because the agent has to be freed by hand in the middle of the test.
  TarnAgent* doomed = tarn_agent_new(nullptr, TARN_COMPATIBILITY_GOOGLE);
  unsigned doomed_stream = tarn_agent_add_stream(doomed, 1);
  agent_lock();
  agent_signal_component_state_change(doomed, doomed_stream, 1, TARN_COMPONENT_STATE_FAILED);
  tarn_agent_free(doomed);
  // Even the struct's memory is gone before the unlock, so delivery has to recognise a dead agent
  // without reading through its pointer.
  g_free(doomed);
  agent_unlock();
  EXPECT_TRUE(g_state_events.empty());
  tarn_agent_signal_component_state_changed = saved;
  EXPECT_STREQ(tarn_component_state_to_string(TARN_COMPONENT_STATE_READY), "ready");
  EXPECT_STREQ(tarn_component_state_to_string(6), "invalid");
}

// What one agent's handlers saw.
struct Seen {
  // Set by watch and compared with the agent passed to each handler, which is how events meant for
  // another agent are noticed.
  TarnAgent* own = nullptr;
  int events = 0;
  int foreign = 0;  // events of another agent
  bool gathering_done = false;
  // Makes seen_event free the agent during the first event it receives.
  bool free_at_first = false;
};

// The common end of the handlers below. The count is raised first, so events == 1 marks the first
// event. Freeing comes last because the agent must not be used afterwards; its struct memory stays
// allocated and is left for the test to g_free.
void seen_event(TarnAgent* agent, void* data) {
  Seen* seen = static_cast<Seen*>(data);
  seen->events++;
  if (agent != seen->own) seen->foreign++;
  if (seen->free_at_first && seen->events == 1) tarn_agent_free(agent);
}
void seen_gathering_done(TarnAgent* agent, unsigned, void* data) {
  static_cast<Seen*>(data)->gathering_done = true;
  seen_event(agent, data);
}
void seen_stream(TarnAgent* agent, unsigned, void* data) { seen_event(agent, data); }
void seen_candidate(TarnAgent* agent, unsigned, unsigned, const char*, void* data) {
  seen_event(agent, data);
}
void seen_state(TarnAgent* agent, unsigned, unsigned, unsigned, void* data) {
  seen_event(agent, data);
}
void seen_pair(TarnAgent* agent, unsigned, unsigned, const char*, const char*, void* data) {
  seen_event(agent, data);
}

// The handler struct is a local that is gone when this returns, while events still arrive later,
// so the agent cannot depend on it staying in place. Its last field is the user data handed to
// each handler: the Seen object must outlive the events. The initializers follow the order of the
// struct's fields, and seen_candidate fills two slots of the same signature.
void watch(TarnAgent* agent, Seen* seen) {
  seen->own = agent;
  TarnAgentEventHandlers handlers{seen_gathering_done, seen_stream, seen_candidate,
                                  seen_candidate,      seen_state,  seen_pair,
                                  seen};
  tarn_agent_set_event_handlers(agent, &handlers);
}

// Lite mode on loopback: one host candidate, and gathering ends at once,
// its events delivered when the call releases the lock.
bool gather_on_loopback(TarnAgent* agent) {
  // The address has to be added before gathering starts, since it limits which local addresses are
  // used.
  tarn_agent_add_local_address(agent, "127.0.0.1");
  // Each call adds another stream: the first use on a fresh agent gathers for stream 1, a second
  // use on the same agent for stream 2.
  return tarn_agent_gather_candidates(agent, tarn_agent_add_stream(agent, 1));
}

// Shared by the two counting functions below, so a test must reset it before use.
int g_pointer_events = 0;
void count_pointer_candidate(TarnAgent*, unsigned, unsigned, const char*) { g_pointer_events++; }
void count_pointer_done(TarnAgent*, unsigned) { g_pointer_events++; }

TEST(AgentTest, EachAgentsHandlersGetThatAgentsEventsOnly) {
  AgentPtr one = new_agent(), two = new_agent(), bare = new_agent();
  Seen seen_one, seen_two;
  watch(one.get(), &seen_one);
  watch(two.get(), &seen_two);
  ASSERT_TRUE(gather_on_loopback(one.get()));
  EXPECT_TRUE(seen_one.gathering_done);
  EXPECT_GE(seen_one.events, 2);  // a new candidate, gathering done
  EXPECT_EQ(seen_two.events, 0);
  // The baseline for the other agents. The same gathering on another agent must raise the same
  // number of events, so a larger count would show events leaking between agents and a smaller one
  // would show events lost.
  const int own = seen_one.events;
  ASSERT_TRUE(gather_on_loopback(two.get()));
  // An agent without handlers works as well; its events reach nobody.
  ASSERT_TRUE(gather_on_loopback(bare.get()));
  EXPECT_TRUE(seen_two.gathering_done);
  EXPECT_EQ(seen_two.events, own);
  EXPECT_EQ(seen_one.events, own);
  EXPECT_EQ(seen_one.foreign, 0);
  EXPECT_EQ(seen_two.foreign, 0);
  // A process-wide pointer still sees every agent's event, after its
  // handlers.
  auto saved_done = tarn_agent_signal_candidate_gathering_done;
  // Only the gathering-done pointer is replaced, so one gathering adds exactly one to the counter,
  // however many candidates it finds.
  tarn_agent_signal_candidate_gathering_done = count_pointer_done;
  g_pointer_events = 0;
  AgentPtr third = new_agent();
  ASSERT_TRUE(gather_on_loopback(third.get()));
  // Agent two has handlers and the third has none; the pointer hears both, which makes the 2
  // expected below. This second gathering also adds events to seen_two, so its count is not
  // compared again.
  ASSERT_TRUE(gather_on_loopback(two.get()));
  tarn_agent_signal_candidate_gathering_done = saved_done;
  EXPECT_EQ(g_pointer_events, 2);
  // Cleared handlers hear nothing more.
  tarn_agent_set_event_handlers(one.get(), nullptr);
  // With the handlers cleared, a state change on stream 1 of the first agent must leave its count
  // at the earlier baseline.
  agent_lock();
  agent_signal_component_state_change(one.get(), 1, 1, TARN_COMPONENT_STATE_FAILED);
  agent_unlock();
  EXPECT_EQ(seen_one.events, own);
}

// A handler frees its agent at the first of the events one gathering
// raised: the others, queued behind it, and any event still on its way to
// the freed agent reach no handler (an ASan build sees any touch).
TEST(AgentTest, EventsOfAnAgentFreedMeanwhileReachNoHandler) {
  // The process-wide pointers come after the agent's handlers: the event
  // whose handler freed the agent does not reach them either.
  auto saved_candidate = tarn_agent_signal_new_candidate;
  // Both pointers are replaced, so the shared counter would show a candidate event as well as a
  // done event getting through.
  auto saved_done = tarn_agent_signal_candidate_gathering_done;
  tarn_agent_signal_new_candidate = count_pointer_candidate;
  tarn_agent_signal_candidate_gathering_done = count_pointer_done;
  g_pointer_events = 0;
  Seen seen;
  // Not an AgentPtr: the handler already calls tarn_agent_free, and the deleter would call it a
  // second time.
  TarnAgent* agent = tarn_agent_new(nullptr, TARN_COMPATIBILITY_GOOGLE);
  watch(agent, &seen);
  seen.free_at_first = true;
  // The agent is torn down inside this call, when the lock is released and the first event reaches
  // the handler. The call must still return its result.
  ASSERT_TRUE(gather_on_loopback(agent));
  EXPECT_EQ(seen.events, 1);
  agent_lock();
  // These signals name an agent that has been torn down but whose struct memory is still
  // allocated, so the pointer itself is valid. Neither may raise either counter.
  agent_signal_gathering_done(agent);
  agent_signal_component_state_change(agent, 1, 1, TARN_COMPONENT_STATE_FAILED);
  agent_unlock();
  EXPECT_EQ(seen.events, 1);
  EXPECT_EQ(g_pointer_events, 0);
  tarn_agent_signal_new_candidate = saved_candidate;
  tarn_agent_signal_candidate_gathering_done = saved_done;
  // The second half of freeing, held back until here because the signals above still pass the
  // pointer.
  g_free(agent);
}

TEST(AgentTest, PairPriorityDependsOnTheRole) {
  AgentPtr agent = new_agent(TARN_COMPATIBILITY_RFC5245);
  TarnCandidate local{}, remote{};
  local.priority = 100;
  remote.priority = 200;
  // The smaller priority fills the high 32 bits and twice the larger is added. The last bit is 1
  // only when the controlling side's candidate has the higher priority. Controlling, the local 100
  // is set against 200 and the bit is 0; with the role switched, the remote 200 belongs to the
  // controlling side and the bit is 1. Both ends thus compute the same value for one pair.
  agent->controlling_mode = true;
  EXPECT_EQ(agent_candidate_pair_priority(agent.get(), &local, &remote),
            (100ull << 32) + 2 * 200 + 0);
  agent->controlling_mode = false;
  EXPECT_EQ(agent_candidate_pair_priority(agent.get(), &local, &remote),
            (100ull << 32) + 2 * 200 + 1);
}

TEST(AgentTest, CandidatePrioritiesByMode) {
  // The first three modes use fixed values with peer and server reflexive equal. The last two
  // build the number from a type preference in the top byte, a local preference above the low
  // byte, and 256 minus the component id, here 256 - 1 = 255. For a host candidate that is 120 *
  // 2^24 + 256 + 255 = 2013266431. Peer reflexive ranks above server reflexive there, 110 against
  // 100.
  struct Case {
    TarnCompatibility compat;
    uint32_t host, srflx, prflx, relayed;
  } cases[] = {
      {TARN_COMPATIBILITY_GOOGLE, 1000, 900, 900, 500},
      {TARN_COMPATIBILITY_MSN, 830, 550, 550, 450},
      {TARN_COMPATIBILITY_OC2007, 830, 550, 550, 450},
      {TARN_COMPATIBILITY_RFC5245, (120u << 24) + (1u << 8) + 255, (100u << 24) + 255,
       (110u << 24) + 255, (60u << 24) + 255},
      {TARN_COMPATIBILITY_WLM2009, (120u << 24) + (1u << 8) + 255, (100u << 24) + 255,
       (110u << 24) + 255, (60u << 24) + 255},
  };
  for (const Case& c : cases) {
    AgentPtr agent = new_agent(c.compat);
    EXPECT_EQ(discovery_candidate_priority(agent.get(), TARN_CANDIDATE_TYPE_HOST, 1), c.host);
    EXPECT_EQ(discovery_candidate_priority(agent.get(), TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE, 1),
              c.srflx);
    EXPECT_EQ(discovery_candidate_priority(agent.get(), TARN_CANDIDATE_TYPE_PEER_REFLEXIVE, 1),
              c.prflx);
    EXPECT_EQ(discovery_candidate_priority(agent.get(), TARN_CANDIDATE_TYPE_RELAYED, 1),
              c.relayed);
  }
}

unsigned g_gathering_done = 0;
void count_gathering_done(TarnAgent*, unsigned) { g_gathering_done++; }

TEST(AgentTest, GatheringOnRestrictedAddressesGivesHostCandidatesWithFoundations) {
  AgentPtr agent = new_agent();
  ASSERT_TRUE(tarn_agent_add_local_address(agent.get(), "127.0.0.1"));
  ASSERT_TRUE(tarn_agent_add_local_address(agent.get(), "127.0.0.2"));
  EXPECT_FALSE(tarn_agent_add_local_address(agent.get(), "not an address"));
  // Two components on two addresses, yet gathering is reported done once, for the stream as a
  // whole.
  unsigned stream = tarn_agent_add_stream(agent.get(), 2);
  auto saved = tarn_agent_signal_candidate_gathering_done;
  tarn_agent_signal_candidate_gathering_done = count_gathering_done;
  g_gathering_done = 0;
  // Lite mode: host candidates only, and gathering ends at once.
  ASSERT_TRUE(tarn_agent_gather_candidates(agent.get(), stream));
  EXPECT_EQ(g_gathering_done, 1u);
  tarn_agent_signal_candidate_gathering_done = nullptr;
  std::vector<TarnCandidate*> first = local_candidates(agent.get(), stream);
  // One candidate per added address, in the order the addresses were added. The refused text left
  // no entry.
  ASSERT_EQ(first.size(), 2u);
  char text[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(&first[0]->addr, text);
  EXPECT_STREQ(text, "127.0.0.1");
  tarn_address_to_string(&first[1]->addr, text);
  EXPECT_STREQ(text, "127.0.0.2");
  EXPECT_STREQ(first[0]->foundation, "1");
  EXPECT_STREQ(first[1]->foundation, "2");
  // A real port shows that the candidate is backed by a bound socket. A host candidate is its own
  // base, so the two addresses match, port included.
  EXPECT_NE(tarn_address_get_port(&first[0]->addr), 0u);
  EXPECT_TRUE(tarn_address_equal(&first[0]->addr, &first[0]->base_addr));
  // Component 2 on the same addresses shares the foundations and usernames.
  Component* second;
  ASSERT_TRUE(agent_find_component(agent.get(), stream, 2, nullptr, &second));
  // The head of the list belongs to the address added first, so it is the counterpart of first[0].
  TarnCandidate* other = static_cast<TarnCandidate*>(second->local_candidates->data);
  EXPECT_STREQ(other->foundation, "1");
  EXPECT_STREQ(other->username, first[0]->username);
  // The pointer was cleared to null after the gathering; this puts back what was there before the
  // test.
  tarn_agent_signal_candidate_gathering_done = saved;
}

TEST(AgentTest, InterfaceListHoldsTheUpLoopbackOnce) {
  GSList* ips = tarn_interfaces_get_local_ips();
  unsigned loopback = 0;
  for (GSList* i = ips; i != nullptr; i = i->next) {
    TarnAddress addr;
    tarn_address_init(&addr);
    EXPECT_TRUE(tarn_address_set_from_string(&addr, static_cast<char*>(i->data)));
    EXPECT_EQ(addr.s.addr.sa_family, AF_INET);
    if (strcmp(static_cast<char*>(i->data), "127.0.0.1") == 0) loopback++;
    // The caller owns both the strings and the list nodes: g_slist_free releases the nodes only,
    // so the data has to go first.
    g_free(i->data);
  }
  g_slist_free(ips);
  EXPECT_EQ(loopback, 1u);
}

TEST(AgentTest, GatheringOnAnAddressOfNoInterfaceFailsAndKeepsNothing) {
  AgentPtr agent = new_agent();
  ASSERT_TRUE(tarn_agent_add_local_address(agent.get(), "127.0.0.1"));
  // This address lies in a block reserved for documentation, so no interface should carry it and
  // binding to it fails. It comes after the usable loopback address on purpose: by the time it
  // fails there is already work to undo.
  ASSERT_TRUE(tarn_agent_add_local_address(agent.get(), "192.0.2.77"));
  unsigned stream = tarn_agent_add_stream(agent.get(), 1);
  EXPECT_FALSE(tarn_agent_gather_candidates(agent.get(), stream));
  Component* component;
  ASSERT_TRUE(agent_find_component(agent.get(), stream, 1, nullptr, &component));
  // The loopback address would have worked by itself, but one failing address fails the whole
  // gathering, and no candidate or socket is left over.
  EXPECT_EQ(component->local_candidates, nullptr);
  EXPECT_EQ(component->sockets, nullptr);
}

TEST(AgentTest, LocalCandidateCredentialsByMode) {
  struct Case {
    TarnCompatibility compat;
    size_t username_len;  // 0: none
    size_t password_len;
  } cases[] = {
      {TARN_COMPATIBILITY_GOOGLE, 16, 0},
      {TARN_COMPATIBILITY_MSN, 44, 24},
      {TARN_COMPATIBILITY_OC2007, 44, 24},
      {TARN_COMPATIBILITY_RFC5245, 0, 0},
      {TARN_COMPATIBILITY_WLM2009, 0, 0},
  };
  for (const Case& c : cases) {
    AgentPtr agent = new_agent(c.compat);
    ASSERT_TRUE(tarn_agent_add_local_address(agent.get(), "127.0.0.1"));
    unsigned stream = tarn_agent_add_stream(agent.get(), 1);
    ASSERT_TRUE(tarn_agent_gather_candidates(agent.get(), stream));
    // This returns a list of copies that the caller frees, candidate by candidate and then the
    // list, in contrast to local_candidates above.
    GSList* copies = tarn_agent_get_local_candidates(agent.get(), stream, 1);
    ASSERT_EQ(g_slist_length(copies), 1u);
    TarnCandidate* host = static_cast<TarnCandidate*>(copies->data);
    // The null test comes first because strlen must not be given a null pointer; a missing string
    // counts as length 0.
    EXPECT_EQ(host->username ? strlen(host->username) : 0, c.username_len) << c.compat;
    EXPECT_EQ(host->password ? strlen(host->password) : 0, c.password_len) << c.compat;
    if (c.compat == TARN_COMPATIBILITY_GOOGLE) {
      EXPECT_TRUE(all_alnum(host->username));
    }
    // The copy is independent of the agent's record.
    EXPECT_NE(host, local_candidates(agent.get(), stream)[0]);
    tarn_candidate_free(host);
    g_slist_free(copies);
  }
}

// A source that counts: every draw is predictable.
struct CountingRng {
  // One counter for all sources made here, and for both kinds of draw, so the order of the draws
  // decides the values. A test sets it to its starting point itself.
  static uint32_t next;
  static void seed(TarnRNG*, uint32_t s) { next = s; }
  // Writes the low byte of the counter, so the sequence wraps to 0 after 255.
  static void bytes(TarnRNG*, size_t len, unsigned char* buf) {
    for (size_t i = 0; i < len; i++) buf[i] = static_cast<unsigned char>(next++);
  }
  // Draws from low up to but not including high; high must be greater than low, or the remainder
  // is a division by zero.
  static uint32_t integer(TarnRNG*, uint32_t low, uint32_t high) {
    return low + (next++ % (high - low));
  }
  static void destroy(TarnRNG* rng) { g_free(rng); }
  // Has the shape the hook expects: a function returning a new source that the user releases
  // through its destroy member. That g_free matches the g_malloc0 here.
  static TarnRNG* make() {
    TarnRNG* rng = static_cast<TarnRNG*>(g_malloc0(sizeof(TarnRNG)));
    rng->seed = seed;
    rng->generate_bytes = bytes;
    rng->generate_int = integer;
    rng->destroy = destroy;
    return rng;
  }
};
uint32_t CountingRng::next = 0;

TEST(AgentTest, RandomSourceHookMakesCredentialsReproducible) {
  // The hook has to be in place before the agent is made, because the tie-breaker is drawn during
  // creation.
  tarn_rng_set_new_func(CountingRng::make);
  CountingRng::next = 0;
  AgentPtr agent = new_agent();
  unsigned stream = tarn_agent_add_stream(agent.get(), 1);
  // The agent keeps the source it already has. The hook is taken out here so that the agents made
  // further down, and later tests, get the normal one.
  tarn_rng_set_new_func(nullptr);
  // Tie-breaker: bytes 0..7; then ufrag from integers 8.. over 62 letters.
  EXPECT_EQ(agent->tie_breaker, 0x0706050403020100ull);
  Stream* s = agent_find_stream(agent.get(), stream);
  // Draws 8, 9, 10 and 11, each modulo 62, index an alphabet that starts at A: 8 is I, 9 is J, 10
  // is K and 11 is L.
  EXPECT_STREQ(s->local_ufrag, "IJKL");
  // Without the hook the CSPRNG source is back.
  AgentPtr a = new_agent();
  AgentPtr b = new_agent();
  EXPECT_NE(a->tie_breaker, b->tie_breaker);
}

TEST(AgentTest, CheckListIsCutToTheLimitOnlyInRfc5245Mode) {
  // There is one local candidate, so the remotes give one pair each before any cut. A limit of 0
  // leaves no pairs rather than meaning no limit. In the last row 300 pairs exceed both the limit
  // of 3 and the default of 100, and all stay.
  struct Case {
    TarnCompatibility compat;
    unsigned limit;
    unsigned remotes;
    unsigned expected_pairs;
  } cases[] = {
      {TARN_COMPATIBILITY_RFC5245, 3, 4, 3},
      {TARN_COMPATIBILITY_RFC5245, 0, 2, 0},
      {TARN_COMPATIBILITY_GOOGLE, 3, 300, 300},
  };
  for (const Case& c : cases) {
    AgentPtr agent = new_agent(c.compat);
    ASSERT_TRUE(tarn_agent_add_local_address(agent.get(), "127.0.0.1"));
    tarn_agent_set_max_connectivity_checks(agent.get(), c.limit);
    unsigned stream = tarn_agent_add_stream(agent.get(), 1);
    ASSERT_TRUE(tarn_agent_gather_candidates(agent.get(), stream));
    GSList* remotes = nullptr;
    for (unsigned i = 0; i < c.remotes; i++) {
      TarnCandidate* r = tarn_candidate_new(TARN_CANDIDATE_TYPE_HOST);
      ASSERT_TRUE(tarn_address_set_from_string(&r->addr, "127.0.0.1"));
      // Ports run from 9 upward, so a port identifies its candidate: with four remotes the last
      // has i = 3, port 12 and priority 997.
      tarn_address_set_port(&r->addr, 9 + i);
      // The last one has the lowest priority.
      r->priority = 1000 - i;
      r->username = g_strdup("peername");
      g_snprintf(r->foundation, sizeof(r->foundation), "%u", i + 1);
      remotes = g_slist_append(remotes, r);
    }
    // The result counts the candidates taken, not the pairs kept: the first row returns 4 although
    // its check list is cut to 3.
    EXPECT_EQ(tarn_agent_set_remote_candidates(agent.get(), stream, 1, remotes),
              static_cast<int>(c.remotes));
    Stream* s = agent_find_stream(agent.get(), stream);
    ASSERT_EQ(g_slist_length(s->conncheck_list), c.expected_pairs) << c.compat;
    // Starts at the maximum so that the first pair passes. The loop then requires priorities that
    // never rise, meaning the list is sorted with the best pair first and the cut falls on its
    // tail.
    uint64_t previous = UINT64_MAX;
    for (GSList* i = s->conncheck_list; i != nullptr; i = i->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
      EXPECT_LE(p->priority, previous);
      previous = p->priority;
      // The lowest-priority remote (port 12) is the one cut off.
      if (c.compat == TARN_COMPATIBILITY_RFC5245) {
        EXPECT_NE(tarn_address_get_port(&p->remote->addr), 12u);
      }
    }
    // The candidates passed in still belong to the caller, so they are freed here while the agent
    // lives on.
    for (GSList* i = remotes; i != nullptr; i = i->next)
      tarn_candidate_free(static_cast<TarnCandidate*>(i->data));
    g_slist_free(remotes);
  }
}

}  // namespace
