// Two of our agents in one process connect over loopback: the tunnel's
// settings (Google mode, full mode, controlling, 20 ms pacing) against a
// controlled agent, then the other modes, early checks, a peer-reflexive
// peer and a peer that is gone. A coturn STUN server on 127.0.0.1 serves
// the server-reflexive discovery.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "agent/agent_priv.h"
#include "agent/conncheck.h"
#include "agent/discovery.h"
#include "support/ice_peer.h"
#include "support/peer_process.h"
#include "tarnwick/mainloop/loop_thread.h"

namespace {

using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;

class StunServer {
 public:
  bool start() {
    std::string program = testsupport::findProgram("turnserver");
    if (program.empty()) return false;
    std::vector<int> ports;
    if (!testsupport::startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
          return process_.start({program, "-n", "--listening-ip=127.0.0.1",
                                 "--listening-port=" + std::to_string(p[0]), "--stun-only",
                                 "--no-tls", "--no-dtls", "--no-cli", "--simple-log",
                                 "--log-file=stdout"},
                                dir_.path() + "/turnserver.log");
        })) {
      return false;
    }
    port_ = ports[0];
    return true;
  }
  int port() const { return port_; }

 private:
  testsupport::TempDir dir_;
  testsupport::PeerProcess process_;
  int port_ = 0;
};

const size_t kSizes[] = {1, 7, 500, 1457, 1500};


// Candidates a text stands for: an "m" item for itself and 13 more ports.
size_t expected_count(const std::string& text) {
  size_t count = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    char letter = text[start];
    if (letter == 'h' || letter == 's' || letter == 'p' || letter == 'r') count += 1;
    if (letter == 'm') {
      unsigned port = std::stoul(text.substr(text.find('|', start) + 1));
      count += 1 + std::min(13u, 65535u - port);
    }
    start = end + 1;
  }
  return count;
}

bool wait_state(IcePeer* peer, unsigned state, std::chrono::milliseconds timeout =
                                                   std::chrono::seconds(30)) {
  return peer->wait_until(
      [&] { return !peer->states.empty() && peer->states.back() == state; }, timeout);
}

void exchange_datagrams(IcePeer* a, IcePeer* b) {
  unsigned seed = 0;
  testsupport::exchange_datagrams(a, b, {std::begin(kSizes), std::end(kSizes)}, &seed);
}

struct Pair {
  LoopThread loop;
  std::unique_ptr<IcePeer> a;  // controlling
  std::unique_ptr<IcePeer> b;  // controlled
  Pair(IcePeerConfig ca, IcePeerConfig cb) {
    ca.controlling = true;
    cb.controlling = false;
    a.reset(new IcePeer(&loop, ca));
    b.reset(new IcePeer(&loop, cb));
  }
  void gather() {
    ASSERT_TRUE(a->gather());
    ASSERT_TRUE(b->gather());
    ASSERT_TRUE(a->wait_until([&] { return a->gathering_done; }));
    ASSERT_TRUE(b->wait_until([&] { return b->gathering_done; }));
  }
};

// Gathers, exchanges the texts (modes whose texts carry the credentials)
// and waits until both sides are ready.
void connect_ready(Pair* pair) {
  pair->gather();
  ASSERT_GT(pair->b->apply_remote_text(pair->a->local_text(nullptr, 0), nullptr), 0);
  ASSERT_GT(pair->a->apply_remote_text(pair->b->local_text(nullptr, 0), nullptr), 0);
  ASSERT_TRUE(wait_state(pair->a.get(), TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(pair->b.get(), TARN_COMPONENT_STATE_READY));
}

bool text_carries_credentials(TarnCompatibility compat) {
  return compat == TARN_COMPATIBILITY_GOOGLE || compat == TARN_COMPATIBILITY_MSN ||
         compat == TARN_COMPATIBILITY_OC2007;
}

class AgentPairTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(stun_.start()) << "coturn is needed as STUN server"; }
  IcePeerConfig config(TarnCompatibility compat) {
    IcePeerConfig c;
    c.compatibility = compat;
    c.stun_server = "127.0.0.1";
    c.stun_port = static_cast<unsigned>(stun_.port());
    return c;
  }
  StunServer stun_;
};

TEST_F(AgentPairTest, GoogleModeWithTheTunnelSettingsConnectsAndCarriesDatagrams) {
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  pair.gather();

  unsigned char key_a[TARN_CANDIDATES_KEY_LEN], key_b[TARN_CANDIDATES_KEY_LEN];
  for (unsigned i = 0; i < sizeof(key_a); i++) {
    key_a[i] = static_cast<unsigned char>(i + 1);
    key_b[i] = static_cast<unsigned char>(255 - i);
  }
  std::string text_a = pair.a->local_text(key_a, 1);
  std::string text_b = pair.b->local_text(key_b, 1);
  ASSERT_NE(text_a.find("h:127.0.0.1|"), std::string::npos) << text_a;
  ASSERT_NE(text_a.find(",a:1,k:"), std::string::npos) << text_a;

  unsigned char read_by_b[TARN_CANDIDATES_KEY_LEN], read_by_a[TARN_CANDIDATES_KEY_LEN];
  EXPECT_EQ(pair.b->apply_remote_text(text_a, read_by_b), static_cast<int>(expected_count(text_a)));
  EXPECT_EQ(pair.a->apply_remote_text(text_b, read_by_a), static_cast<int>(expected_count(text_b)));
  EXPECT_EQ(memcmp(read_by_b, key_a, sizeof(key_a)), 0);
  EXPECT_EQ(memcmp(read_by_a, key_b, sizeof(key_b)), 0);

  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));
  {
    auto guard = pair.a->lock();
    ASSERT_FALSE(pair.a->selected_pairs.empty());
    EXPECT_FALSE(pair.a->new_candidates.empty());
  }
  {
    auto guard = pair.b->lock();
    ASSERT_FALSE(pair.b->selected_pairs.empty());
    EXPECT_TRUE(pair.b->initial_binding_request);
  }
  exchange_datagrams(pair.a.get(), pair.b.get());
}

// STUN transactions the agent still remembers, and the requests it really
// has in flight (checks and the selected pair's keep-alive): equal unless a
// cancelled or finished request leaked its slot.
std::pair<unsigned, unsigned> slots_and_requests(IcePeer* peer) {
  unsigned slots = 0, requests = 0;
  peer->loop()->run([&] {
    agent_lock();
    TarnAgent* agent = peer->agent();
    for (const StunAgentSavedId& id : agent->stun_agent.sent_ids) slots += id.valid ? 1 : 0;
    Stream* stream = agent_find_stream(agent, peer->stream());
    for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next)
      requests += static_cast<CandidateCheckPair*>(i->data)->stun_message.buffer ? 1 : 0;
    Component* component = stream_find_component_by_id(stream, 1);
    requests += component->selected_pair.keepalive.stun_message.buffer ? 1 : 0;
    agent_unlock();
  });
  return {slots, requests};
}

// The transaction id of the selected pair's keep-alive in flight; empty
// when none is.
std::string keepalive_transaction(IcePeer* peer) {
  std::string id;
  peer->loop()->run([&] {
    agent_lock();
    Component* component;
    if (agent_find_component(peer->agent(), peer->stream(), 1, nullptr, &component) &&
        component->selected_pair.keepalive.stun_message.buffer != nullptr) {
      StunTransactionId bytes;
      stun_message_id(&component->selected_pair.keepalive.stun_message, bytes);
      id.assign(reinterpret_cast<const char*>(bytes), sizeof(bytes));
    }
    agent_unlock();
  });
  return id;
}

// Connectivity checks of the peer that still wait for an answer.
unsigned checks_in_flight(IcePeer* peer) {
  unsigned count = 0;
  peer->loop()->run([&] {
    agent_lock();
    Stream* stream = agent_find_stream(peer->agent(), peer->stream());
    for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next)
      count += static_cast<CandidateCheckPair*>(i->data)->stun_message.buffer ? 1 : 0;
    agent_unlock();
  });
  return count;
}

struct ModeCase {
  const char* name;
  TarnCompatibility compat;
  bool prune;
};

class AgentModeTest : public AgentPairTest, public ::testing::WithParamInterface<ModeCase> {};

TEST_P(AgentModeTest, TwoAgentsConnect) {
  IcePeerConfig ca = config(GetParam().compat), cb = config(GetParam().compat);
  ca.prune_on_nomination = cb.prune_on_nomination = GetParam().prune;
  Pair pair(ca, cb);
  pair.gather();
  if (!text_carries_credentials(GetParam().compat)) {
    pair.a->take_credentials_of(pair.b.get());
    pair.b->take_credentials_of(pair.a.get());
  }
  std::string text_a = pair.a->local_text(nullptr, GetParam().prune ? 1 : 0);
  std::string text_b = pair.b->local_text(nullptr, GetParam().prune ? 1 : 0);
  ASSERT_GT(pair.b->apply_remote_text(text_a, nullptr), 0) << text_a;
  ASSERT_GT(pair.a->apply_remote_text(text_b, nullptr), 0) << text_b;
  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));
  exchange_datagrams(pair.a.get(), pair.b.get());
  for (IcePeer* peer : {pair.a.get(), pair.b.get()}) {
    auto [slots, requests] = slots_and_requests(peer);
    EXPECT_EQ(slots, requests) << GetParam().name;
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, AgentModeTest,
    ::testing::Values(ModeCase{"Rfc5245", TARN_COMPATIBILITY_RFC5245, false},
                      ModeCase{"Rfc5245Prune", TARN_COMPATIBILITY_RFC5245, true},
                      ModeCase{"GooglePrune", TARN_COMPATIBILITY_GOOGLE, true},
                      ModeCase{"Msn", TARN_COMPATIBILITY_MSN, false},
                      ModeCase{"Wlm2009", TARN_COMPATIBILITY_WLM2009, false},
                      ModeCase{"Oc2007", TARN_COMPATIBILITY_OC2007, false},
                      ModeCase{"Oc2007R2", TARN_COMPATIBILITY_OC2007R2, false}),
    [](const ::testing::TestParamInfo<ModeCase>& info) { return info.param.name; });

// Conditions that no event announces are polled, with a bound generous
// enough for a loaded machine running sanitizers.
bool poll_until(const std::function<bool()>& done) {
  return looptest::waitFor(done, std::chrono::seconds(60));
}

size_t stored_checks(IcePeer* peer) {
  size_t count = 0;
  peer->loop()->run([&] {
    agent_lock();
    Component* component;
    if (agent_find_component(peer->agent(), peer->stream(), 1, nullptr, &component))
      count = g_slist_length(component->incoming_checks);
    agent_unlock();
  });
  return count;
}

TEST_F(AgentPairTest, EarlyChecksAreStoredAndReplayed) {
  for (TarnCompatibility compat : {TARN_COMPATIBILITY_GOOGLE, TARN_COMPATIBILITY_RFC5245}) {
    Pair pair(config(compat), config(compat));
    pair.gather();
    if (!text_carries_credentials(compat)) {
      pair.a->take_credentials_of(pair.b.get());
      pair.b->take_credentials_of(pair.a.get());
    }
    std::string text_a = pair.a->local_text(nullptr, 0);
    std::string text_b = pair.b->local_text(nullptr, 0);
    ASSERT_GT(pair.a->apply_remote_text(text_b, nullptr), 0);
    // The controlled side hears checks before it knows any candidate.
    ASSERT_TRUE(pair.b->wait_until([&] { return pair.b->initial_binding_request; }));
    EXPECT_TRUE(poll_until([&] { return stored_checks(pair.b.get()) > 0; })) << compat;
    ASSERT_GT(pair.b->apply_remote_text(text_a, nullptr), 0);
    EXPECT_EQ(stored_checks(pair.b.get()), 0u);
    ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY)) << compat;
    ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY)) << compat;
    exchange_datagrams(pair.a.get(), pair.b.get());
  }
}

// Replaces the port of the text's first candidate: the peer then checks from
// an address its text did not give, as behind a NAT.
std::string with_stale_port(const std::string& text) {
  size_t bar = text.find('|');
  size_t colon = text.find(':', bar);
  return text.substr(0, bar + 1) + "9" + text.substr(colon);
}

TEST_F(AgentPairTest, PeerReflexiveCandidateIsLearnedAndConnects) {
  struct Case {
    TarnCompatibility compat;
    // Priority of the learned candidate: the check's PRIORITY where checks
    // carry one, else the peer-reflexive priority of the mode.
    uint32_t learned_priority;
  } cases[] = {
      {TARN_COMPATIBILITY_GOOGLE, 900},
      {TARN_COMPATIBILITY_RFC5245, (110u << 24) + (1u << 8) + 255},
  };
  for (const Case& c : cases) {
    Pair pair(config(c.compat), config(c.compat));
    pair.gather();
    if (!text_carries_credentials(c.compat)) {
      pair.a->take_credentials_of(pair.b.get());
      pair.b->take_credentials_of(pair.a.get());
    }
    std::string text_a = pair.a->local_text(nullptr, 0);
    std::string text_b = with_stale_port(pair.b->local_text(nullptr, 0));
    ASSERT_GT(pair.a->apply_remote_text(text_b, nullptr), 0);
    ASSERT_GT(pair.b->apply_remote_text(text_a, nullptr), 0);
    ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY)) << c.compat;
    ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY)) << c.compat;
    {
      auto guard = pair.a->lock();
      EXPECT_EQ(pair.a->new_remote_candidates.size(), 1u) << c.compat;
    }
    std::vector<uint32_t> prflx_priorities;
    pair.a->loop()->run([&] {
      agent_lock();
      Component* component;
      if (agent_find_component(pair.a->agent(), pair.a->stream(), 1, nullptr, &component)) {
        for (GSList* i = component->remote_candidates; i != nullptr; i = i->next) {
          TarnCandidate* r = static_cast<TarnCandidate*>(i->data);
          if (r->type == TARN_CANDIDATE_TYPE_PEER_REFLEXIVE) prflx_priorities.push_back(r->priority);
        }
      }
      agent_unlock();
    });
    EXPECT_EQ(prflx_priorities, std::vector<uint32_t>{c.learned_priority}) << c.compat;
    exchange_datagrams(pair.a.get(), pair.b.get());
  }
}

TEST_F(AgentPairTest, ComponentFailsWhenThePeerIsGone) {
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  pair.gather();
  std::string text_b = pair.b->local_text(nullptr, 0);
  pair.b->release();
  ASSERT_GT(pair.a->apply_remote_text(text_b, nullptr), 0);
  // Four transmissions of 600, 1200, 2400 and 4800 ms, then failure.
  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_FAILED, std::chrono::seconds(40)));
  auto guard = pair.a->lock();
  EXPECT_TRUE(pair.a->selected_pairs.empty());
  EXPECT_EQ(pair.a->states.front(), TARN_COMPONENT_STATE_GATHERING);
}

std::string address_text(const TarnAddress& address) {
  char text[TARN_ADDRESS_STRING_LEN] = "";
  tarn_address_to_string(&address, text);
  return std::string(text) + ":" + std::to_string(tarn_address_get_port(&address));
}

// Whether the agent has a local candidate of this address and type.
bool has_local_candidate(IcePeer* peer, const TarnAddress& address, TarnCandidateType type) {
  bool found = false;
  GSList* list = tarn_agent_get_local_candidates(peer->agent(), peer->stream(), 1);
  for (GSList* i = list; i != nullptr; i = i->next) {
    auto* candidate = static_cast<TarnCandidate*>(i->data);
    found = found || (candidate->type == type && tarn_address_equal(&candidate->addr, &address));
    tarn_candidate_free(candidate);
  }
  g_slist_free(list);
  return found;
}

// The selected pair read through the public call is one path seen from its
// two ends; there is none before the checks or for an unknown component.
TEST_F(AgentPairTest, SelectedPairCallGivesBothEndsOfOnePath) {
  IcePeerConfig ca = config(TARN_COMPATIBILITY_GOOGLE), cb = config(TARN_COMPATIBILITY_GOOGLE);
  ca.stun_server.clear();  // host candidates only: the pair's types are known
  cb.stun_server.clear();
  Pair pair(ca, cb);
  IcePeer* a = pair.a.get();
  IcePeer* b = pair.b.get();
  pair.gather();
  TarnSelectedPair at_a{}, at_b{};
  EXPECT_FALSE(tarn_agent_get_selected_pair(a->agent(), a->stream(), 1, &at_a));
  ASSERT_GT(b->apply_remote_text(a->local_text(nullptr, 0), nullptr), 0);
  ASSERT_GT(a->apply_remote_text(b->local_text(nullptr, 0), nullptr), 0);
  ASSERT_TRUE(wait_state(a, TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(b, TARN_COMPONENT_STATE_READY));

  ASSERT_TRUE(tarn_agent_get_selected_pair(a->agent(), a->stream(), 1, &at_a));
  ASSERT_TRUE(tarn_agent_get_selected_pair(b->agent(), b->stream(), 1, &at_b));
  EXPECT_TRUE(tarn_address_equal(&at_a.local, &at_b.remote))
      << address_text(at_a.local) << " vs " << address_text(at_b.remote);
  EXPECT_TRUE(tarn_address_equal(&at_a.remote, &at_b.local))
      << address_text(at_a.remote) << " vs " << address_text(at_b.local);
  EXPECT_EQ(at_a.local_type, TARN_CANDIDATE_TYPE_HOST);
  EXPECT_EQ(at_a.remote_type, TARN_CANDIDATE_TYPE_HOST);
  EXPECT_EQ(at_b.local_type, TARN_CANDIDATE_TYPE_HOST);
  EXPECT_EQ(at_b.remote_type, TARN_CANDIDATE_TYPE_HOST);
  EXPECT_TRUE(has_local_candidate(a, at_a.local, at_a.local_type)) << address_text(at_a.local);
  EXPECT_TRUE(has_local_candidate(b, at_b.local, at_b.local_type)) << address_text(at_b.local);

  TarnSelectedPair untouched{};
  EXPECT_FALSE(tarn_agent_get_selected_pair(a->agent(), a->stream(), 2, &untouched));
  EXPECT_FALSE(tarn_agent_get_selected_pair(a->agent(), a->stream() + 1, 1, &untouched));
  EXPECT_EQ(untouched.local.s.addr.sa_family, 0);
}

TEST_F(AgentPairTest, HandlersMayCallBackIntoTheAgentAndTakeTheirOwnLocks) {
  std::atomic<int> cross_thread_calls{0};
  std::atomic<bool> stalled{false};
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  // The handler of each event reads candidates from another thread and waits
  // for it: that deadlocks if events are raised with the agent lock held.
  pair.a->on_event = [&](const char*) {
    TarnAgent* agent = pair.a->agent();
    unsigned stream = pair.a->stream();
    auto other = std::async(std::launch::async, [agent, stream] {
      GSList* list = tarn_agent_get_local_candidates(agent, stream, 1);
      for (GSList* i = list; i != nullptr; i = i->next)
        tarn_candidate_free(static_cast<TarnCandidate*>(i->data));
      g_slist_free(list);
    });
    if (other.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
      stalled = true;
      return;
    }
    cross_thread_calls++;
    // Sending from inside an event is allowed too.
    tarn_agent_send(agent, stream, 1, 3, "hey");
  };
  pair.gather();
  std::string text_a = pair.a->local_text(nullptr, 0);
  std::string text_b = pair.b->local_text(nullptr, 0);
  ASSERT_GT(pair.b->apply_remote_text(text_a, nullptr), 0);
  ASSERT_GT(pair.a->apply_remote_text(text_b, nullptr), 0);
  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));
  EXPECT_FALSE(stalled.load());
  EXPECT_GT(cross_thread_calls.load(), 0);
  // The "hey" sent from the handlers after the pair was selected arrives.
  ASSERT_TRUE(pair.b->wait_until([&] {
    for (const std::string& r : pair.b->received)
      if (r == "hey") return true;
    return false;
  }));
}

// The receive handler frees its agent at the first datagram of a burst that
// already waits on the socket: the drain of that wake-up must stop without
// touching the freed agent, component or watch (ASan builds see any touch).
TEST_F(AgentPairTest, ReceiverFreeingItsAgentMidDrainIsSafe) {
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  connect_ready(&pair);
  IcePeer* b = pair.b.get();
  std::atomic<int> handled{0};
  b->on_event = [&handled, b](const char* event) {
    if (std::string(event) == "data" && ++handled == 1) b->release();
  };
  const unsigned kBurst = 16;
  const std::string data = testsupport::datagram_payload(300, 7);
  std::atomic<unsigned> sent{0};
  // One task sends the whole burst, so it all waits before b's watch runs.
  pair.loop.run([&] {
    for (unsigned i = 0; i < kBurst; ++i) {
      if (tarn_agent_send(pair.a->agent(), pair.a->stream(), 1, data.size(), data.data()) ==
          static_cast<int>(data.size())) {
        ++sent;
      }
    }
  });
  ASSERT_EQ(sent.load(), kBurst);
  ASSERT_TRUE(b->wait_until([&] { return !b->received.empty(); }));
  // Two full loop passes later nothing more was handled.
  pair.loop.run([] {});
  pair.loop.run([] {});
  EXPECT_EQ(handled.load(), 1);
  auto guard = b->lock();
  EXPECT_EQ(b->received.size(), 1u);
}

// A sender off the peer's path, aiming at the local socket of the peer's
// selected pair; target_len is 0 when no pair is selected.
struct OffPathSender {
  sockaddr_storage target{};
  socklen_t target_len = 0;

  explicit OffPathSender(IcePeer* peer) {
    peer->loop()->run([&] {
      agent_lock();
      Component* component;
      if (agent_find_component(peer->agent(), peer->stream(), 1, nullptr, &component) &&
          component->selected_pair.local != nullptr) {
        tarn_address_copy_to_sockaddr(&component->selected_pair.local->addr, reinterpret_cast<sockaddr*>(&target));
        target_len = sizeof(sockaddr_in);
      }
      agent_unlock();
    });
  }

  // True when the datagram left, from a socket of its own.
  bool send(const std::string& datagram) const {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) return false;
    bool sent = sendto(fd, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                       target_len) == static_cast<ssize_t>(datagram.size());
    close(fd);
    return sent;
  }
};

// Data from an address the peer never gave nor checked from is dropped: a
// datagram an off-path sender aims at the selected local socket never
// reaches the receiver, while the peer's, sent after it to the same socket,
// does.
TEST_F(AgentPairTest, DataFromOutsideThePeersAddressesIsDropped) {
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  connect_ready(&pair);
  IcePeer* a = pair.a.get();
  OffPathSender intruder(a);
  ASSERT_GT(intruder.target_len, 0u);
  const std::string forged = "forged segment";
  ASSERT_TRUE(intruder.send(forged));
  const std::string genuine = testsupport::datagram_payload(200, 3);
  ASSERT_EQ(pair.b->send(genuine), static_cast<int>(genuine.size()));
  ASSERT_TRUE(a->wait_until([&] {
    return std::find(a->received.begin(), a->received.end(), genuine) != a->received.end();
  }));
  auto guard = a->lock();
  EXPECT_EQ(std::count(a->received.begin(), a->received.end(), forged), 0);
}

// A burst of more datagrams than one wake-up reads, of many sizes, waits on
// the socket whole before the receiver's watch runs, with an off-path
// sender's datagram in its middle: the peer's arrive each once, unchanged
// and in order; the forged one does not.
TEST_F(AgentPairTest, BurstOfSeveralWakeUpsArrivesInOrderWithoutOffPathData) {
  const unsigned kBurst = 150;
  std::vector<std::string> data;
  // First byte 255, as the tunnel's segments: never taken for STUN.
  for (unsigned i = 0; i < kBurst; ++i) data.push_back("\xff" + testsupport::datagram_payload(1 + i * 97 % 1400, i));
  const std::string forged = "\xff" "forged segment";
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  connect_ready(&pair);
  IcePeer* b = pair.b.get();
  OffPathSender intruder(b);
  ASSERT_GT(intruder.target_len, 0u);
  std::atomic<unsigned> sent{0};
  std::atomic<bool> forged_sent{false};
  // One task sends the whole burst, so it all waits before b's watch runs.
  pair.loop.run([&] {
    for (unsigned i = 0; i < kBurst; ++i) {
      if (i == kBurst / 2) forged_sent = intruder.send(forged);
      if (tarn_agent_send(pair.a->agent(), pair.a->stream(), 1, data[i].size(), data[i].data()) ==
          static_cast<int>(data[i].size())) {
        ++sent;
      }
    }
  });
  ASSERT_EQ(sent.load(), kBurst);
  ASSERT_TRUE(forged_sent.load());
  ASSERT_TRUE(b->wait_until([&] { return b->received.size() >= kBurst; }))
      << b->received.size() << " of " << kBurst << " datagrams arrived";
  // A full loop pass later nothing more came.
  pair.loop.run([] {});
  auto guard = b->lock();
  EXPECT_EQ(std::count(b->received.begin(), b->received.end(), forged), 0);
  EXPECT_TRUE(b->received == data) << b->received.size() << " datagrams delivered for the " << kBurst
                                   << " sent: not each once, unchanged, in order";
}

// Segmented sends of runs of one size reach a host socket that takes joined
// reads as few large reads; each datagram must still come out whole, alone
// and in order, also when a run ends shorter or the sizes change.
TEST_F(AgentPairTest, SegmentedBatchesArriveAsTheSameDatagrams) {
  std::vector<size_t> lengths(150, 1414);
  for (size_t tail : {600, 1414, 1414, 1414, 200, 200, 1, 1300}) lengths.push_back(tail);
  std::vector<std::string> data;
  for (size_t i = 0; i < lengths.size(); ++i) {
    data.push_back("\xff" + testsupport::datagram_payload(lengths[i] - 1, static_cast<unsigned>(i)));
  }
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  connect_ready(&pair);
  IcePeer* b = pair.b.get();
  std::vector<TarnOutputMessage> messages;
  for (const std::string& d : data) messages.push_back({d.data(), static_cast<unsigned int>(d.size())});
  std::atomic<unsigned> sent{0};
  pair.loop.run([&] {
    while (sent < messages.size()) {
      const unsigned n = tarn_agent_send_batch(pair.a->agent(), pair.a->stream(), 1, messages.data() + sent,
                                               static_cast<unsigned int>(messages.size() - sent));
      if (n == 0) break;
      sent += n;
    }
  });
  ASSERT_EQ(sent.load(), data.size());
  ASSERT_TRUE(b->wait_until([&] { return b->received.size() >= data.size(); }))
      << b->received.size() << " of " << data.size() << " datagrams arrived";
  pair.loop.run([] {});
  auto guard = b->lock();
  EXPECT_TRUE(b->received == data) << b->received.size() << " datagrams delivered for the " << data.size()
                                   << " sent: not each once, unchanged, in order";
}

// The host socket of the peer's component, -1 when it has none.
int host_socket(IcePeer* peer) {
  int fd = -1;
  peer->loop()->run([&] {
    agent_lock();
    Component* component;
    if (agent_find_component(peer->agent(), peer->stream(), 1, nullptr, &component)) {
      for (GSList* i = component->local_candidates; i != nullptr && fd < 0; i = i->next) {
        TarnCandidate* c = static_cast<TarnCandidate*>(i->data);
        if (c->type == TARN_CANDIDATE_TYPE_HOST && c->sockptr != nullptr) fd = c->sockptr->fileno;
      }
    }
    agent_unlock();
  });
  return fd;
}

bool has_selected_pair(IcePeer* peer) {
  bool selected = false;
  peer->loop()->run([&] {
    agent_lock();
    Component* component;
    if (agent_find_component(peer->agent(), peer->stream(), 1, nullptr, &component))
      selected = component->selected_pair.local != nullptr;
    agent_unlock();
  });
  return selected;
}

// Takes every STUN message (first two bits zero) that waits on fd ahead of
// the first other datagram, as a lossy network would; false when no other
// datagram waits.
bool lose_stun_ahead_of_data(int fd) {
  char buf[1500];
  for (;;) {
    ssize_t n = recv(fd, buf, sizeof(buf), MSG_PEEK | MSG_DONTWAIT);
    if (n <= 0) return false;
    if ((static_cast<unsigned char>(buf[0]) >> 6) != 0) return true;
    if (recv(fd, buf, sizeof(buf), MSG_DONTWAIT) <= 0) return false;
  }
}

// The controlled side selects its pair when the controlling side's check
// reaches it and sends at once; the answer to that check is lost on the
// way, so the controlling side has selected nothing when the data comes.
// The peer's data is delivered all the same, in order; a datagram an
// off-path sender aims at the same socket just ahead of it is not.
TEST_F(AgentPairTest, PeerDataBeforeThisSideSelectsArrivesAndOffPathDataDoesNot) {
  const unsigned kCount = 8;
  std::vector<std::string> data;
  // First byte 255, as the tunnel's segments: never taken for STUN.
  for (unsigned i = 0; i < kCount; ++i) data.push_back("\xff" + testsupport::datagram_payload(300 + i, i));
  const std::string forged = "forged segment";
  sockaddr_storage a_address{};
  std::atomic<bool> first_selection{true};
  std::atomic<unsigned> sent{0};
  std::promise<void> data_sent;
  // Datagrams a's handler saw, and those of them a had no pair selected for.
  std::atomic<unsigned> delivered{0}, delivered_unselected{0};

  LoopThread loop_a, loop_b;
  IcePeerConfig ca = config(TARN_COMPATIBILITY_GOOGLE), cb = config(TARN_COMPATIBILITY_GOOGLE);
  ca.controlling = true;
  cb.controlling = false;
  IcePeer a(&loop_a, ca), b(&loop_b, cb);
  b.on_event = [&](const char* event) {
    if (std::string(event) != "selected-pair" || !first_selection.exchange(false)) return;
    int intruder = socket(AF_INET, SOCK_DGRAM, 0);
    if (intruder >= 0) {
      sendto(intruder, forged.data(), forged.size(), 0, reinterpret_cast<sockaddr*>(&a_address),
             sizeof(sockaddr_in));
      close(intruder);
    }
    for (const std::string& d : data) {
      if (tarn_agent_send(b.agent(), b.stream(), 1, d.size(), d.data()) == static_cast<int>(d.size()))
        ++sent;
    }
    data_sent.set_value();
  };
  a.on_event = [&](const char* event) {
    if (std::string(event) != "data") return;
    if (!has_selected_pair(&a)) ++delivered_unselected;
    ++delivered;
  };
  ASSERT_TRUE(a.gather());
  ASSERT_TRUE(b.gather());
  ASSERT_TRUE(a.wait_until([&] { return a.gathering_done; }));
  ASSERT_TRUE(b.wait_until([&] { return b.gathering_done; }));
  int a_socket = host_socket(&a);
  ASSERT_GE(a_socket, 0);
  socklen_t a_address_len = sizeof(a_address);
  ASSERT_EQ(getsockname(a_socket, reinterpret_cast<sockaddr*>(&a_address), &a_address_len), 0);

  // a answers b's checks before it knows b's candidates: b's pair succeeds
  // and waits for a's nomination.
  ASSERT_GT(b.apply_remote_text(a.local_text(nullptr, 0), nullptr), 0);
  ASSERT_TRUE(wait_state(&b, TARN_COMPONENT_STATE_CONNECTED));
  ASSERT_TRUE(poll_until([&] { return stored_checks(&a) > 0; }));
  std::string text_b = b.local_text(nullptr, 0);
  std::future<void> b_sent = data_sent.get_future();
  bool data_waits = false;
  // a learns b's candidates and checks b at once; it reads nothing more
  // until b has sent its data, and then loses what b sent before it.
  loop_a.run([&] {
    if (a.apply_remote_text(text_b, nullptr) <= 0) return;
    if (b_sent.wait_for(std::chrono::seconds(60)) != std::future_status::ready) return;
    data_waits = lose_stun_ahead_of_data(a_socket);
  });
  ASSERT_TRUE(data_waits) << "b sent " << sent.load() << " datagrams";
  ASSERT_EQ(sent.load(), kCount);
  ASSERT_TRUE(a.wait_until([&] { return a.received.size() >= kCount; }))
      << a.received.size() << " of " << kCount << " datagrams arrived";
  {
    auto guard = a.lock();
    EXPECT_EQ(std::count(a.received.begin(), a.received.end(), forged), 0);
    EXPECT_TRUE(a.received == data) << a.received.size() << " datagrams delivered for the "
                                     << kCount << " sent: not each once, unchanged, in order";
  }
  // The handler runs after the datagram was recorded.
  ASSERT_TRUE(poll_until([&] { return delivered.load() >= kCount; }));
  EXPECT_EQ(delivered_unselected.load(), kCount);
  // a's check is sent again, answered, and a selects the pair.
  EXPECT_TRUE(wait_state(&a, TARN_COMPONENT_STATE_READY));
}

// Keep-alive rounds run every 25 s; a round must forget the request of the
// round before when that one was never answered, or the STUN agent's 48
// slots run out on a long-lived link.
TEST_F(AgentPairTest, GoogleKeepAliveRoundsForgetUnansweredRequests) {
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  // Rounds every 2 s instead of 25 s; an unanswered request is retransmitted
  // for much longer than that, so each round still replaces one in flight.
  pair.a->loop()->run([&] { pair.a->agent()->keepalive_interval_ms = 2000; });
  ASSERT_NO_FATAL_FAILURE(connect_ready(&pair));
  pair.b->release();
  // Wait for two rounds after the release (each sends a request with a new
  // transaction id) and for the connection's checks to be over.
  std::string last = keepalive_transaction(pair.a.get());
  int rounds = 0;
  ASSERT_TRUE(poll_until([&] {
    std::string id = keepalive_transaction(pair.a.get());
    if (!id.empty() && id != last) rounds++;
    last = id;
    return rounds >= 2 && checks_in_flight(pair.a.get()) == 0;
  })) << rounds << " keep-alive rounds, " << checks_in_flight(pair.a.get())
      << " checks in flight";
  auto [slots, requests] = slots_and_requests(pair.a.get());
  EXPECT_EQ(requests, 1u);
  EXPECT_EQ(slots, requests);
  // The last request is still being retransmitted: no failure yet.
  EXPECT_EQ(pair.a->last_state(), static_cast<unsigned>(TARN_COMPONENT_STATE_READY));
}

// A server-reflexive candidate that is discovered after the component is
// ready brings new pairs; they are checked, and the component, connected
// again for a moment, returns to ready.
TEST_F(AgentPairTest, LateLocalCandidateIsCheckedAndTheComponentIsReadyAgain) {
  Pair pair(config(TARN_COMPATIBILITY_GOOGLE), config(TARN_COMPATIBILITY_GOOGLE));
  ASSERT_NO_FATAL_FAILURE(connect_ready(&pair));
  // Wait until checking has ended and the check timer is gone.
  ASSERT_TRUE(poll_until([&] {
    bool checking = true;
    pair.a->loop()->run([&] {
      agent_lock();
      checking = pair.a->agent()->conncheck_timer_source != nullptr;
      agent_unlock();
    });
    return !checking;
  }));
  size_t states_before;
  {
    auto guard = pair.a->lock();
    states_before = pair.a->states.size();
  }
  pair.a->loop()->run([&] {
    agent_lock();
    Component* component;
    ASSERT_TRUE(agent_find_component(pair.a->agent(), pair.a->stream(), 1, nullptr, &component));
    TarnCandidate* host = static_cast<TarnCandidate*>(component->local_candidates->data);
    TarnAddress mapped;
    tarn_address_init(&mapped);
    ASSERT_TRUE(tarn_address_set_from_string(&mapped, "127.0.0.3"));
    tarn_address_set_port(&mapped, tarn_address_get_port(&host->addr));
    ASSERT_NE(discovery_add_server_reflexive_candidate(pair.a->agent(), pair.a->stream(), 1,
                                                       &mapped, host->sockptr),
              nullptr);
    agent_unlock();
  });
  ASSERT_TRUE(pair.a->wait_until([&] {
    return pair.a->states.size() > states_before &&
           pair.a->states.back() == TARN_COMPONENT_STATE_READY;
  }));
  {
    auto guard = pair.a->lock();
    EXPECT_EQ(pair.a->states[states_before],
              static_cast<unsigned>(TARN_COMPONENT_STATE_CONNECTED));
  }
  // The new pair was really checked (the peer does not know the new
  // candidate's username, so the check fails), not left frozen until a
  // keep-alive happened to cancel it.
  std::vector<int> late_pair_states;
  pair.a->loop()->run([&] {
    agent_lock();
    Stream* stream = agent_find_stream(pair.a->agent(), pair.a->stream());
    for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
      if (p->local->type == TARN_CANDIDATE_TYPE_SERVER_REFLEXIVE) late_pair_states.push_back(p->state);
    }
    agent_unlock();
  });
  EXPECT_EQ(late_pair_states, std::vector<int>{TARN_CHECK_FAILED});
}

TEST_F(AgentPairTest, RemoteCandidatesSetDuringGatheringArePairedOnce) {
  IcePeerConfig slow = config(TARN_COMPATIBILITY_GOOGLE);
  // A STUN server that never answers keeps discovery running for a while.
  slow.stun_port = static_cast<unsigned>(testsupport::pickFreePort(SOCK_DGRAM));
  // An IPv6 host candidate pairs with none of the peer's IPv4 candidates:
  // its pairs stay missing when gathering ends.
  slow.local_addresses = {"127.0.0.1", "::1"};
  Pair pair(slow, config(TARN_COMPATIBILITY_GOOGLE));
  ASSERT_TRUE(pair.b->gather());
  ASSERT_TRUE(pair.b->wait_until([&] { return pair.b->gathering_done; }));
  ASSERT_TRUE(pair.a->gather());
  ASSERT_GT(pair.a->apply_remote_text(pair.b->local_text(nullptr, 0), nullptr), 0);
  {
    auto guard = pair.a->lock();
    ASSERT_FALSE(pair.a->gathering_done) << "discovery ended before the remote candidates came";
  }
  ASSERT_TRUE(pair.a->wait_until([&] { return pair.a->gathering_done; }));
  unsigned pairs = 0, distinct = 0;
  pair.a->loop()->run([&] {
    agent_lock();
    Stream* stream = agent_find_stream(pair.a->agent(), pair.a->stream());
    std::set<std::pair<TarnCandidate*, TarnCandidate*>> seen;
    for (GSList* i = stream->conncheck_list; i != nullptr; i = i->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
      seen.insert({p->local, p->remote});
      pairs++;
    }
    distinct = static_cast<unsigned>(seen.size());
    agent_unlock();
  });
  EXPECT_GT(pairs, 0u);
  EXPECT_EQ(pairs, distinct);
}

// Both agents start in the same role; the tie-breakers settle it as RFC 5245
// 7.2.1.1 says: the larger one controls.
TEST_F(AgentPairTest, RoleConflictGivesControlToTheLargerTieBreaker) {
  for (bool controlling : {false, true}) {
    LoopThread loop;
    IcePeerConfig c = config(TARN_COMPATIBILITY_RFC5245);
    c.controlling = controlling;
    IcePeer small(&loop, c), large(&loop, c);
    loop.run([&] {
      small.agent()->tie_breaker = 5;
      large.agent()->tie_breaker = 7;
    });
    ASSERT_TRUE(small.gather());
    ASSERT_TRUE(large.gather());
    ASSERT_TRUE(small.wait_until([&] { return small.gathering_done; }));
    ASSERT_TRUE(large.wait_until([&] { return large.gathering_done; }));
    small.take_credentials_of(&large);
    large.take_credentials_of(&small);
    ASSERT_GT(small.apply_remote_text(large.local_text(nullptr, 0), nullptr), 0);
    ASSERT_GT(large.apply_remote_text(small.local_text(nullptr, 0), nullptr), 0);
    ASSERT_TRUE(wait_state(&small, TARN_COMPONENT_STATE_READY)) << controlling;
    ASSERT_TRUE(wait_state(&large, TARN_COMPONENT_STATE_READY)) << controlling;
    bool small_controls = true, large_controls = false;
    loop.run([&] {
      small_controls = small.agent()->controlling_mode;
      large_controls = large.agent()->controlling_mode;
    });
    EXPECT_TRUE(large_controls) << "both started controlling: " << controlling;
    EXPECT_FALSE(small_controls) << "both started controlling: " << controlling;
    exchange_datagrams(&small, &large);
  }
}

}  // namespace
