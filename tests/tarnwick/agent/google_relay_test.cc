// Two of our agents in Google mode reach each other only through our test
// relay over TCP, the way the tunnel is set up: relayed candidates, relay-
// only candidate texts, the lock, datagrams before and after it, refresh by
// a new Allocate and the zero-lifetime release, under the relay's knobs
// (split writes, oversized frames, no lifetime, pseudo-TLS).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "agent/agent_priv.h"
#include "tarnwick/candidate_text.h"
#include "support/ice_peer.h"
#include "support/testbed_relay.h"
#include "tarnwick/util/gmem.h"

namespace google_relay_test {
namespace {

using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;
using testsupport::TestbedRelay;

const size_t kSizes[] = {1, 7, 500, 1457};
// Long enough that the first datagrams after READY go before the lock.
const char kLockDelay[] = "--lock-delay-ms=4000";

bool wait_state(IcePeer* peer, unsigned state) {
  return peer->wait_until([&] { return !peer->states.empty() && peer->states.back() == state; },
                          std::chrono::seconds(40));
}

void exchange_datagrams(IcePeer* a, IcePeer* b, unsigned* seed) {
  testsupport::exchange_datagrams(a, b, {std::begin(kSizes), std::end(kSizes)}, seed);
}

// "127.0.0.1:PORT" of the relayed addresses the relay handed out, in order.
std::vector<std::string> relayed_addresses(const TestbedRelay& relay) {
  std::vector<std::string> out;
  const std::string marker = "new relayed ";
  std::string log = relay.log();
  for (size_t at = log.find(marker); at != std::string::npos; at = log.find(marker, at + 1)) {
    size_t end = log.find_first_of(" \n", at + marker.size());
    out.push_back(log.substr(at + marker.size(), end - at - marker.size()));
  }
  return out;
}

// Relay connections that asked for a lock.
size_t locking_connections(const TestbedRelay& relay) {
  std::set<std::string> conns;
  std::istringstream lines(relay.log());
  std::string line;
  while (std::getline(lines, line)) {
    size_t at = line.find(": lock request peer=");
    if (at != std::string::npos) conns.insert(line.substr(0, at));
  }
  return conns.size();
}

struct RelayPair {
  LoopThread loop;
  std::unique_ptr<IcePeer> a;  // controlling, as the tunnel
  std::unique_ptr<IcePeer> b;

  RelayPair(int relay_port, TarnRelayType type, const char* user_a = "relay-user-a",
            const char* user_b = "relay-user-b") {
    IcePeerConfig config;
    config.compatibility = TARN_COMPATIBILITY_GOOGLE;
    config.controlling = true;
    a.reset(new IcePeer(&loop, config));
    config.controlling = false;
    b.reset(new IcePeer(&loop, config));
    set_relay(a.get(), relay_port, user_a, type);
    set_relay(b.get(), relay_port, user_b, type);
  }

  static void set_relay(IcePeer* peer, int port, const char* username, TarnRelayType type) {
    bool ok = false;
    peer->loop()->run([&] {
      ok = tarn_agent_set_relay_info(peer->agent(), peer->stream(), 1, "127.0.0.1",
                                     static_cast<unsigned>(port), username, "relay-secret", type);
    });
    ASSERT_TRUE(ok);
  }

  void gather() {
    ASSERT_TRUE(a->gather());
    ASSERT_TRUE(b->gather());
    ASSERT_TRUE(a->wait_until([&] { return a->gathering_done; }));
    ASSERT_TRUE(b->wait_until([&] { return b->gathering_done; }));
  }

  // Exchanges relay-only texts and waits until both sides selected a pair.
  void select_through_relay() {
    std::string text_a = testsupport::relayed_candidates_text(a.get(), nullptr);
    std::string text_b = testsupport::relayed_candidates_text(b.get(), nullptr);
    ASSERT_EQ(text_a.compare(0, 2, "r:"), 0) << text_a;
    ASSERT_EQ(text_b.compare(0, 2, "r:"), 0) << text_b;
    ASSERT_EQ(b->apply_remote_text(text_a, nullptr), 1);
    ASSERT_EQ(a->apply_remote_text(text_b, nullptr), 1);
    for (IcePeer* p : {a.get(), b.get()})
      ASSERT_TRUE(p->wait_until([p] { return !p->selected_pairs.empty(); },
                                std::chrono::seconds(40)));
  }

  // Exchanges relay-only texts and waits for READY on both sides.
  void connect_through_relay() {
    select_through_relay();
    ASSERT_TRUE(wait_state(a.get(), TARN_COMPONENT_STATE_READY));
    ASSERT_TRUE(wait_state(b.get(), TARN_COMPONENT_STATE_READY));
  }
};

struct KnobCase {
  const char* name;
  std::vector<std::string> flags;
};

class GoogleRelayTest : public ::testing::TestWithParam<KnobCase> {};

// True once neither peer has received a datagram for a while (bounded).
bool wait_quiet(IcePeer* a, IcePeer* b) {
  auto received = [](IcePeer* peer) {
    auto guard = peer->lock();
    return peer->received.size();
  };
  auto count = [&] { return received(a) + received(b); };
  const auto quiet = std::chrono::milliseconds(500);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  size_t last = count();
  auto last_change = std::chrono::steady_clock::now();
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    size_t now = count();
    if (now != last) {
      last = now;
      last_change = std::chrono::steady_clock::now();
    } else if (std::chrono::steady_clock::now() - last_change >= quiet) {
      return true;
    }
  }
  return false;
}

TEST_P(GoogleRelayTest, RelayOnlyAgentsConnectAndCarryDatagramsBeforeAndAfterTheLock) {
  TestbedRelay relay;
  std::vector<std::string> flags = GetParam().flags;
  flags.push_back(kLockDelay);
  ASSERT_TRUE(relay.start(flags));
  RelayPair pair(relay.port(), TARN_RELAY_TYPE_TURN_TCP);
  pair.gather();

  // The "r" item carries the relayed address and the relay's own address.
  std::vector<TarnCandidate> relayed;
  std::string text_a = testsupport::relayed_candidates_text(pair.a.get(), &relayed);
  ASSERT_EQ(relayed.size(), 1u) << text_a;
  std::vector<std::string> handed_out = relayed_addresses(relay);
  ASSERT_EQ(handed_out.size(), 2u) << relay.log();
  char host[TARN_ADDRESS_STRING_LEN];
  tarn_address_to_string(&relayed[0].addr, host);
  std::string relayed_text = std::string(host) + ":" +
                             std::to_string(tarn_address_get_port(&relayed[0].addr));
  EXPECT_TRUE(relayed_text == handed_out[0] || relayed_text == handed_out[1]) << relayed_text;
  std::string port_text = std::to_string(tarn_address_get_port(&relayed[0].addr));
  EXPECT_NE(text_a.find("r:127.0.0.1|" + port_text + ":relay-user-a|"), std::string::npos)
      << text_a;
  EXPECT_NE(text_a.find(":127.0.0.1|" + std::to_string(relay.port()) + ":500|"),
            std::string::npos)
      << text_a;

  pair.select_through_relay();
  {
    auto guard = pair.a->lock();
    EXPECT_EQ(pair.a->selected_pairs.back().first, relayed[0].foundation);
  }

  // Before the lock (the relay holds its answer back): Send requests carry
  // the datagrams, up to 1457 bytes.
  unsigned seed = 0;
  exchange_datagrams(pair.a.get(), pair.b.get(), &seed);
  EXPECT_GE(relay.count("len=1457 options="), 1u) << relay.log();
  ASSERT_TRUE(wait_state(pair.a.get(), TARN_COMPONENT_STATE_READY));
  ASSERT_TRUE(wait_state(pair.b.get(), TARN_COMPONENT_STATE_READY));

  // After the lock: raw frames both ways, still byte-exact. A side whose
  // own host candidate reached the other's relayed address uses that pair
  // and never asks its relay for a lock: count the connections that did.
  size_t locks = locking_connections(relay);
  ASSERT_GE(locks, 1u) << relay.log();
  ASSERT_TRUE(relay.waitForLog("lock response peer=", std::chrono::seconds(20), locks))
      << relay.log();
  // The agent learns of the lock from the response: probe until a raw frame
  // went out, so the exchange below runs wholly after the lock.
  for (int round = 0; round < 100 && relay.count("first raw frame to peer") < locks; round++) {
    std::string probe = testsupport::datagram_payload(3, ++seed);
    ASSERT_EQ(pair.a->send(probe), 3);
    ASSERT_EQ(pair.b->send(probe), 3);
    relay.waitForLog("first raw frame to peer", std::chrono::milliseconds(100), locks);
  }
  ASSERT_EQ(relay.count("first raw frame to peer"), locks) << relay.log();
  // Probes still in flight (some queued at the relay as Data indications)
  // would be taken for the exchange's datagrams: let both sides go quiet.
  ASSERT_TRUE(wait_quiet(pair.a.get(), pair.b.get())) << "probes kept arriving";
  size_t wrapped = relay.count("send request to");
  exchange_datagrams(pair.a.get(), pair.b.get(), &seed);
  EXPECT_EQ(relay.count("send request to"), wrapped) << "datagrams still wrapped after the lock";
  // Raw frames come back from a locked peer only when it locked too.
  if (locks == 2) {
    EXPECT_EQ(relay.count("first raw frame from peer"), 2u) << relay.log();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Knobs, GoogleRelayTest,
    ::testing::Values(KnobCase{"Plain", {}}, KnobCase{"SplitWrites", {"--split-writes"}},
                      KnobCase{"OversizedFrames", {"--oversized-frame"}},
                      KnobCase{"NoLifetime", {"--no-lifetime"}}),
    [](const ::testing::TestParamInfo<KnobCase>& info) { return std::string(info.param.name); });

TEST(GoogleRelayLifetimeTest, ShortLifetimeIsRefreshedAndFreeReleasesTheAllocation) {
  TestbedRelay relay;
  ASSERT_TRUE(relay.start({"--lifetime=4"}));
  // Usernames that do not fill 4-byte words: the checks' USERNAME is padded.
  RelayPair pair(relay.port(), TARN_RELAY_TYPE_TURN_TCP, "user-a1", "user-b1");
  pair.gather();
  pair.connect_through_relay();
  // Each agent re-allocates before its 4 s run out, more than once.
  ASSERT_TRUE(relay.waitForLog("refresh relayed", std::chrono::seconds(30), 4)) << relay.log();
  EXPECT_EQ(relay.count("expired"), 0u) << relay.log();
  unsigned seed = 100;
  exchange_datagrams(pair.a.get(), pair.b.get(), &seed);

  EXPECT_EQ(relay.count("allocate lifetime=0"), 0u);
  pair.a->release();
  ASSERT_TRUE(relay.waitForLog("allocate lifetime=0")) << relay.log();
  pair.b->release();
  ASSERT_TRUE(relay.waitForLog("allocate lifetime=0", std::chrono::seconds(20), 2)) << relay.log();
}

struct TlsCase {
  const char* name;
  std::vector<std::string> flags;
};

class PseudoTlsRelayTest : public ::testing::TestWithParam<TlsCase> {};

TEST_P(PseudoTlsRelayTest, TlsRelayIsReachedAfterTheHellos) {
  TestbedRelay relay;
  ASSERT_TRUE(relay.start(GetParam().flags));
  RelayPair pair(relay.port(), TARN_RELAY_TYPE_TURN_TLS);
  pair.gather();
  EXPECT_EQ(relay.count("pseudo-tls client hello"), 2u) << relay.log();
  pair.connect_through_relay();
  unsigned seed = 200;
  exchange_datagrams(pair.a.get(), pair.b.get(), &seed);
}

INSTANTIATE_TEST_SUITE_P(
    Hellos, PseudoTlsRelayTest,
    ::testing::Values(TlsCase{"Whole", {"--pseudo-tls"}},
                      TlsCase{"SplitAcrossReads", {"--pseudo-tls", "--split-writes"}}),
    [](const ::testing::TestParamInfo<TlsCase>& info) { return std::string(info.param.name); });

TEST(GoogleRelayUnreachableTest, GatheringFinishesWithoutARelayedCandidate) {
  int port = testsupport::pickFreePort(SOCK_STREAM);  // nothing listens
  RelayPair pair(port, TARN_RELAY_TYPE_TURN_TCP);
  pair.gather();
  EXPECT_EQ(testsupport::relayed_candidates_text(pair.a.get(), nullptr), "");
}

}  // namespace
}  // namespace google_relay_test
