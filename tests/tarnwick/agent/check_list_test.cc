// The check list under the conditions real NATs make, on loopback: more
// checks in flight than the STUN agent has transaction ids, an expanded
// server-reflexive item, a controlled agent that is never nominated, early
// checks from a candidate the peer's relay-only text leaves out, and remote
// candidates that only the peer's own host could reach.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "agent/agent_priv.h"
#include "agent/conncheck.h"
#include "agent/conncheck_priv.h"
#include "tarnwick/candidate_text.h"
#include "agent/discovery.h"
#include "tarnwick/stun/usages/ice.h"
#include "tarnwick/util/gmem.h"
#include "support/ice_peer.h"
#include "support/testbed_relay.h"
#include "tarnwick/mainloop/loop_thread.h"

namespace check_list_test {
namespace {

using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;

const std::vector<size_t> kSizes = {1, 500, 1457};

bool wait_state(IcePeer* peer, unsigned state,
                std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  return peer->wait_until([&] { return !peer->states.empty() && peer->states.back() == state; },
                          timeout);
}

struct Pair {
  LoopThread loop;
  std::unique_ptr<IcePeer> a;  // controlling
  std::unique_ptr<IcePeer> b;  // controlled
  explicit Pair(TarnCompatibility compat) {
    IcePeerConfig config;
    config.compatibility = compat;
    config.max_checks = 1000;
    a.reset(new IcePeer(&loop, config));
    config.controlling = false;
    b.reset(new IcePeer(&loop, config));
  }
  void gather() {
    ASSERT_TRUE(a->gather());
    ASSERT_TRUE(b->gather());
    ASSERT_TRUE(a->wait_until([&] { return a->gathering_done; }));
    ASSERT_TRUE(b->wait_until([&] { return b->gathering_done; }));
  }
  // Gathers; modes whose texts carry no credentials exchange them aside.
  void gather_with_credentials(TarnCompatibility compat) {
    gather();
    if (compat == TARN_COMPATIBILITY_GOOGLE) return;
    a->take_credentials_of(b.get());
    b->take_credentials_of(a.get());
  }
};

// Fields of a text's first item: "h:IP|PORT:USER|PASS:...".
struct Item {
  std::string user;
  std::string port;
  std::string priority;
};

Item first_item(const std::string& text) {
  std::string item = text.substr(0, text.find(','));
  size_t bar = item.find('|');
  size_t colon = item.find(':', bar);
  size_t user_end = item.find('|', colon);
  size_t last_colon = item.rfind(':');
  Item out;
  out.port = item.substr(bar + 1, colon - bar - 1);
  out.user = item.substr(colon + 1, user_end - colon - 1);
  out.priority = item.substr(last_colon + 1, item.find('|', last_colon) - last_colon - 1);
  return out;
}

struct PairView {
  unsigned port;
  TarnCheckState state;
  bool loopback;  // the remote address
};

// The agent's check list in order, remote ports and states.
std::vector<PairView> check_list(IcePeer* peer) {
  std::vector<PairView> out;
  peer->loop()->run([&] {
    agent_lock();
    Stream* stream = agent_find_stream(peer->agent(), peer->stream());
    for (GSList* i = stream != nullptr ? stream->conncheck_list : nullptr; i != nullptr;
         i = i->next) {
      CandidateCheckPair* p = static_cast<CandidateCheckPair*>(i->data);
      out.push_back({tarn_address_get_port(&p->remote->addr), p->state,
                     tarn_address_is_loopback(&p->remote->addr)});
    }
    agent_unlock();
  });
  return out;
}

bool check_timer_running(IcePeer* peer) {
  bool running = false;
  peer->loop()->run([&] {
    agent_lock();
    running = peer->agent()->conncheck_timer_source != nullptr;
    agent_unlock();
  });
  return running;
}

// More checks than transaction ids: 140 unanswered candidates of higher
// priority than the peer's own keep every id busy for a check's whole life;
// the working pair waits for a free id instead of failing.
TEST(CheckListTest, ChecksBeyondTheTransactionIdsWaitAndTheWorkingPairConnects) {
  Pair pair(TARN_COMPATIBILITY_GOOGLE);
  pair.gather();
  std::string text_b = pair.b->local_text(nullptr, 0);
  Item b = first_item(text_b);
  std::string dead;
  const int kDead = 140;
  static_assert(kDead > STUN_AGENT_MAX_SAVED_IDS, "must exceed the ids");
  for (int i = 0; i < kDead; i++) {
    // 127.77.0.0/16 is loopback where nothing listens: checks go unanswered.
    dead += "h:127.77." + std::to_string(i / 200) + "." + std::to_string(i % 200 + 1) + "|9:" +
            b.user + "|-:-|0:" + std::to_string(std::stoul(b.priority) + 1000 + i) + "|d" +
            std::to_string(i) + ",";
  }
  ASSERT_EQ(pair.a->apply_remote_text(dead + text_b, nullptr), kDead + 1);
  ASSERT_EQ(pair.b->apply_remote_text(pair.a->local_text(nullptr, 0), nullptr), 1);
  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));
  unsigned seed = 0;
  testsupport::exchange_datagrams(pair.a.get(), pair.b.get(), kSizes, &seed);
}

// The peer's host candidate as an expanded server-reflexive item: 14 pairs
// of equal priority. The announced port (the working one) is checked first,
// and readiness does not wait for the 13 dead ports' retransmissions.
TEST(CheckListTest, ExpandedItemIsCheckedFromTheAnnouncedPortAndEqualsAreCancelled) {
  for (TarnCompatibility compat : {TARN_COMPATIBILITY_GOOGLE, TARN_COMPATIBILITY_RFC5245}) {
    SCOPED_TRACE(compat);
    Pair pair(compat);
    pair.gather_with_credentials(compat);
    std::string text_b = pair.b->local_text(nullptr, 0);
    ASSERT_EQ(text_b.compare(0, 2, "h:"), 0) << text_b;
    unsigned port = static_cast<unsigned>(std::stoul(first_item(text_b).port));
    ASSERT_LE(port, 65535u - 13);
    ASSERT_EQ(pair.a->apply_remote_text("m" + text_b.substr(1), nullptr), 14);
    ASSERT_EQ(pair.b->apply_remote_text(pair.a->local_text(nullptr, 0), nullptr), 1);

    std::vector<PairView> list = check_list(pair.a.get());
    ASSERT_GE(list.size(), 14u);
    for (unsigned i = 0; i < 14; i++) EXPECT_EQ(list[i].port, port + i) << i;

    ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
    ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));
    list = check_list(pair.a.get());
    // The dead ports were cancelled at the nomination, not failed by their
    // time-out: readiness came before their retransmissions ran out.
    for (const PairView& view : list) {
      if (view.port == port) continue;
      EXPECT_EQ(view.state, TARN_CHECK_CANCELLED) << view.port;
    }
  }
}

// A controlled agent whose checks succeed but whose peer never nominates
// (the peer answers, but never gets candidates to check itself) fails once
// the nomination wait is over and stops its check timer.
TEST(CheckListTest, ControlledAgentNeverNominatedFailsAndStopsTicking) {
  for (TarnCompatibility compat : {TARN_COMPATIBILITY_GOOGLE, TARN_COMPATIBILITY_RFC5245}) {
    SCOPED_TRACE(compat);
    Pair pair(compat);
    pair.gather_with_credentials(compat);
    ASSERT_EQ(pair.b->apply_remote_text(pair.a->local_text(nullptr, 0), nullptr), 1);
    ASSERT_TRUE(pair.b->wait_until([&] {
      for (unsigned s : pair.b->states)
        if (s == TARN_COMPONENT_STATE_CONNECTED) return true;
      return false;
    }));
    ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_FAILED));
    EXPECT_TRUE(looptest::waitFor([&] { return !check_timer_running(pair.b.get()); },
                                  std::chrono::seconds(60)));
    {
      auto guard = pair.b->lock();
      EXPECT_TRUE(pair.b->selected_pairs.empty());
    }
  }
}

// This host's first IPv4 address that is up and not loopback; empty if none.
std::string non_loopback_address() {
  std::string found;
  GSList* ips = tarn_interfaces_get_local_ips();
  for (GSList* i = ips; i != nullptr; i = i->next) {
    TarnAddress address;
    tarn_address_init(&address);
    const char* text = static_cast<const char*>(i->data);
    if (found.empty() && tarn_address_set_from_string(&address, text) && !tarn_address_is_loopback(&address)) {
      found = text;
    }
    g_free(i->data);
  }
  g_slist_free(ips);
  return found;
}

// A remote loopback candidate pairs only with a loopback base, and only when
// the peer shares this host: it offers no other host address, or one of this
// host's (also one this agent does not gather on, as a gateway on loopback
// does). A peer elsewhere has a loopback of its own, which ours never reaches.
TEST(CheckListTest, LoopbackPairsOnlyWithLoopbackOfThisHost) {
  const std::string ours = non_loopback_address();
  ASSERT_FALSE(ours.empty()) << "the test needs an IPv4 address besides loopback";
  const struct {
    const char* name;
    std::string beside;  // a host address the peer offers beside its loopback
    size_t loopbackPairs;
  } cases[] = {
      {"loopback only", "", 1},
      {"with an address of this host", ours, 1},
      {"with an address elsewhere", "198.51.100.7", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Pair pair(TARN_COMPATIBILITY_GOOGLE);  // a gathers on loopback only
    pair.gather();
    std::string text_b = pair.b->local_text(nullptr, 0);
    Item b = first_item(text_b);
    std::string beside;
    if (!c.beside.empty()) beside = ",h:" + c.beside + "|" + b.port + ":" + b.user + "|-:-|0:" + b.priority + "|x";
    ASSERT_EQ(pair.a->apply_remote_text(text_b + beside, nullptr), c.beside.empty() ? 1 : 2);
    // Nothing pairs with the other address: a's only base is loopback.
    std::vector<PairView> list = check_list(pair.a.get());
    ASSERT_EQ(list.size(), c.loopbackPairs);
    if (!list.empty()) {
      EXPECT_TRUE(list[0].loopback);
      EXPECT_EQ(list[0].port, static_cast<unsigned>(std::stoul(b.port)));
    }
  }
}

// A better pair towards an address that never answers (the peer's private
// address behind another NAT): once a worse pair is nominated and selected,
// readiness waits the short grace period for it, not its retransmissions
// (9 s), and the pair ends cancelled, not failed by its time-out.
TEST(CheckListTest, UnansweredBetterPairIsCancelledAfterTheNominationGrace) {
  Pair pair(TARN_COMPATIBILITY_GOOGLE);
  pair.gather();
  std::string text_b = pair.b->local_text(nullptr, 0);
  Item b = first_item(text_b);
  // 127.77.0.0/16 is loopback where nothing listens: checks go unanswered.
  std::string dead = "h:127.77.0.1|9:" + b.user + "|-:-|0:" +
                     std::to_string(std::stoul(b.priority) + 1000) + "|dead,";
  ASSERT_EQ(pair.a->apply_remote_text(dead + text_b, nullptr), 2);
  ASSERT_EQ(pair.b->apply_remote_text(pair.a->local_text(nullptr, 0), nullptr), 1);
  ASSERT_TRUE(pair.a->wait_until([&] { return !pair.a->selected_pairs.empty(); }));
  auto selected = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
  auto gap = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - selected);
  // Half the dead check's life: far above the grace, far below the time-out.
  const unsigned life_ms = kCheckTimeoutMs * ((2u << kCheckRetransmissions) - 1);
  EXPECT_LT(gap.count(), life_ms / 2);
  std::vector<PairView> list = check_list(pair.a.get());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].port, 9u);
  EXPECT_EQ(list[0].state, TARN_CHECK_CANCELLED);
  EXPECT_EQ(list[1].state, TARN_CHECK_SUCCEEDED);
  auto guard = pair.a->lock();
  ASSERT_EQ(pair.a->selected_pairs.size(), 1u);
  EXPECT_NE(pair.a->selected_pairs[0].second, "dead");
}

// A peer address that answers checks only when the test says so, in Google
// mode: a better pair whose answer comes after a worse pair was nominated.
class LateAnswerer {
 public:
  LateAnswerer() {
    stun_agent_init(&agent_, STUN_ALL_KNOWN_ATTRIBUTES, STUN_COMPATIBILITY_RFC3489,
                    static_cast<StunAgentUsageFlags>(STUN_AGENT_USAGE_SHORT_TERM_CREDENTIALS |
                                                     STUN_AGENT_USAGE_IGNORE_CREDENTIALS));
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    struct sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(address);
    if (fd_ >= 0 && bind(fd_, reinterpret_cast<struct sockaddr*>(&address), len) == 0 &&
        getsockname(fd_, reinterpret_cast<struct sockaddr*>(&address), &len) == 0) {
      port_ = ntohs(address.sin_port);
    }
  }
  ~LateAnswerer() {
    if (fd_ >= 0) close(fd_);
  }
  unsigned port() const { return port_; }
  // Waits for a check and keeps it; false when none came in time.
  bool receive(std::chrono::milliseconds timeout) {
    struct pollfd p = {fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(timeout.count())) != 1) return false;
    from_len_ = sizeof(from_);
    ssize_t n = recvfrom(fd_, request_, sizeof(request_), 0,
                         reinterpret_cast<struct sockaddr*>(&from_), &from_len_);
    return n > 0 && stun_agent_validate(&agent_, &check_, request_, static_cast<size_t>(n),
                                        nullptr, nullptr) == STUN_VALIDATION_SUCCESS;
  }
  // Answers the check kept last with success.
  bool answer() {
    uint8_t buffer[1300];
    size_t len = sizeof(buffer);
    StunMessage reply;
    bool control = false;
    if (stun_usage_ice_conncheck_create_reply(&agent_, &check_, &reply, buffer, &len, &from_,
                                              from_len_, &control, 1,
                                              STUN_USAGE_ICE_COMPATIBILITY_GOOGLE) !=
        STUN_USAGE_ICE_RETURN_SUCCESS) {
      return false;
    }
    return sendto(fd_, buffer, len, 0, reinterpret_cast<struct sockaddr*>(&from_), from_len_) ==
           static_cast<ssize_t>(len);
  }

 private:
  StunAgent agent_;
  int fd_ = -1;
  unsigned port_ = 0;
  uint8_t request_[1300];
  StunMessage check_;
  struct sockaddr_storage from_;
  socklen_t from_len_ = 0;
};

// The better pair's answer arrives within the grace period after a worse
// pair was nominated and selected: the better pair still wins, and
// readiness follows its selection.
TEST(CheckListTest, BetterPairAnsweredWithinTheNominationGraceIsSelected) {
  LateAnswerer late;
  ASSERT_NE(late.port(), 0u);
  Pair pair(TARN_COMPATIBILITY_GOOGLE);
  pair.gather();
  std::string text_b = pair.b->local_text(nullptr, 0);
  Item b = first_item(text_b);
  std::string better = "h:127.0.0.1|" + std::to_string(late.port()) + ":" + b.user + "|-:-|0:" +
                       std::to_string(std::stoul(b.priority) + 1000) + "|late,";
  ASSERT_EQ(pair.a->apply_remote_text(better + text_b, nullptr), 2);
  ASSERT_EQ(pair.b->apply_remote_text(pair.a->local_text(nullptr, 0), nullptr), 1);
  ASSERT_TRUE(late.receive(std::chrono::seconds(30)));
  ASSERT_TRUE(pair.a->wait_until([&] { return !pair.a->selected_pairs.empty(); }));
  ASSERT_TRUE(late.answer());
  ASSERT_TRUE(pair.a->wait_until([&] {
    return pair.a->selected_pairs.size() == 2 && !pair.a->states.empty() &&
           pair.a->states.back() == TARN_COMPONENT_STATE_READY;
  }));
  {
    auto guard = pair.a->lock();
    EXPECT_NE(pair.a->selected_pairs[0].second, "late");
    EXPECT_EQ(pair.a->selected_pairs[1].second, "late");
  }
  std::vector<PairView> list = check_list(pair.a.get());
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].port, late.port());
  EXPECT_EQ(list[0].state, TARN_CHECK_SUCCEEDED);
}

// Google mode, relay-only texts: the controlling side checks from its host
// candidate, which its text leaves out, before the controlled side has that
// text. The early check was answered, so it must be honoured: both sides
// READY with data, in each of 20 runs (run side by side: each waits out a
// pair of the controlled side's host candidate, which the peer refuses).
TEST(CheckListTest, EarlyCheckFromAnUnlistedCandidateIsHonoured) {
  testsupport::TestbedRelay relay;
  ASSERT_TRUE(relay.start({}));
  const int kRuns = 20;
  std::vector<std::unique_ptr<Pair>> pairs;
  for (int run = 0; run < kRuns; run++) {
    pairs.emplace_back(new Pair(TARN_COMPATIBILITY_GOOGLE));
    Pair& pair = *pairs.back();
    for (IcePeer* peer : {pair.a.get(), pair.b.get()}) {
      bool ok = false;
      std::string user = peer == pair.a.get() ? "relay-user-a" : "relay-user-b";
      peer->loop()->run([&] {
        ok = tarn_agent_set_relay_info(peer->agent(), peer->stream(), 1, "127.0.0.1",
                                       static_cast<unsigned>(relay.port()), user.c_str(),
                                       "relay-secret", TARN_RELAY_TYPE_TURN_TCP);
      });
      ASSERT_TRUE(ok);
    }
    pair.gather();
  }
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE(run);
    Pair& pair = *pairs[run];
    std::string text_a = testsupport::relayed_candidates_text(pair.a.get(), nullptr);
    std::string text_b = testsupport::relayed_candidates_text(pair.b.get(), nullptr);
    ASSERT_EQ(text_a.compare(0, 2, "r:"), 0) << text_a;
    ASSERT_EQ(text_b.compare(0, 2, "r:"), 0) << text_b;
    ASSERT_EQ(pair.a->apply_remote_text(text_b, nullptr), 1);
    ASSERT_TRUE(pair.b->wait_until([&] { return pair.b->initial_binding_request; }));
    ASSERT_EQ(pair.b->apply_remote_text(text_a, nullptr), 1);
  }
  for (int run = 0; run < kRuns; run++) {
    SCOPED_TRACE(run);
    Pair& pair = *pairs[run];
    ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
    ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));
    unsigned seed = 0;
    testsupport::exchange_datagrams(pair.a.get(), pair.b.get(), kSizes, &seed);
  }
}

}  // namespace
}  // namespace check_list_test
