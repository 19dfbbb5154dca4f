// Two of our agents in RFC 5245 mode reach each other only through coturn
// (RFC 5766, long-term credentials) over UDP and over TCP: relayed
// candidates, permissions with the data queued behind them, ChannelBind
// after selection, ChannelData both ways, Refresh and the deallocation.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "agent/agent_priv.h"
#include "tarnwick/candidate_text.h"
#include "support/coturn_server.h"
#include "support/ice_peer.h"
#include "tarnwick/util/gmem.h"

namespace coturn_relay_test {
namespace {

using testsupport::CoturnServer;
using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;

bool wait_state(IcePeer* peer, unsigned state) {
  return peer->wait_until([&] { return !peer->states.empty() && peer->states.back() == state; },
                          std::chrono::seconds(40));
}

size_t count(const std::string& log, const std::string& text) {
  size_t n = 0;
  for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) n++;
  return n;
}

bool wait_log(const CoturnServer& server, const std::string& text, size_t times = 1) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (count(server.log(), text) < times) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

struct TransportCase {
  const char* name;
  TarnRelayType type;
};

class CoturnRelayTest : public ::testing::TestWithParam<TransportCase> {};

TEST_P(CoturnRelayTest, RelayOnlyAgentsConnectThroughChannelsRefreshAndDeallocate) {
  // A short lifetime so that the agents refresh within the test.
  CoturnServer coturn("max-allocate-lifetime=6\n");
  ASSERT_TRUE(coturn.started()) << coturn.log();
  LoopThread loop;
  IcePeerConfig config;
  config.compatibility = TARN_COMPATIBILITY_RFC5245;
  config.controlling = true;
  std::unique_ptr<IcePeer> a(new IcePeer(&loop, config));
  config.controlling = false;
  std::unique_ptr<IcePeer> b(new IcePeer(&loop, config));
  for (IcePeer* p : {a.get(), b.get()}) {
    bool ok = false;
    loop.run([&] {
      ok = tarn_agent_set_relay_info(p->agent(), p->stream(), 1, "127.0.0.1", coturn.port(),
                                     CoturnServer::kUser, CoturnServer::kPassword,
                                     GetParam().type);
    });
    ASSERT_TRUE(ok);
    ASSERT_TRUE(p->gather());
  }
  for (IcePeer* p : {a.get(), b.get()})
    ASSERT_TRUE(p->wait_until([p] { return p->gathering_done; })) << coturn.log();

  std::string text_a = testsupport::relayed_candidates_text(a.get(), nullptr);
  std::string text_b = testsupport::relayed_candidates_text(b.get(), nullptr);
  ASSERT_EQ(text_a.compare(0, 12, "r:127.0.0.1|"), 0) << text_a << "\n" << coturn.log();
  ASSERT_EQ(text_b.compare(0, 12, "r:127.0.0.1|"), 0) << text_b;
  EXPECT_NE(text_a.find(":127.0.0.1|" + std::to_string(coturn.port()) + ":"), std::string::npos)
      << text_a;
  a->take_credentials_of(b.get());
  b->take_credentials_of(a.get());
  ASSERT_EQ(b->apply_remote_text(text_a, nullptr), 1);
  ASSERT_EQ(a->apply_remote_text(text_b, nullptr), 1);
  ASSERT_TRUE(wait_state(a.get(), TARN_COMPONENT_STATE_READY)) << coturn.log();
  ASSERT_TRUE(wait_state(b.get(), TARN_COMPONENT_STATE_READY)) << coturn.log();

  // Checks went out only after a permission (their data waited for it).
  EXPECT_TRUE(wait_log(coturn, "CREATE_PERMISSION processed, success")) << coturn.log();
  // The selected pair binds a channel; data then flows as ChannelData.
  ASSERT_TRUE(wait_log(coturn, "CHANNEL_BIND processed, success")) << coturn.log();
  unsigned seed = 0;
  testsupport::exchange_datagrams(a.get(), b.get(), {1, 500, 1400, 1457}, &seed);

  // The short allocations are refreshed and keep carrying data.
  ASSERT_TRUE(wait_log(coturn, "REFRESH processed, success", 2)) << coturn.log();
  testsupport::exchange_datagrams(a.get(), b.get(), {1400}, &seed);

  // Freeing an agent deallocates: a Refresh with lifetime 0.
  EXPECT_EQ(count(coturn.log(), "lifetime=0"), 0u);
  a->release();
  EXPECT_TRUE(wait_log(coturn, "lifetime=0", 1)) << coturn.log();
  b->release();
  EXPECT_TRUE(wait_log(coturn, "lifetime=0", 2)) << coturn.log();
}

INSTANTIATE_TEST_SUITE_P(Transports, CoturnRelayTest,
                         ::testing::Values(TransportCase{"Udp", TARN_RELAY_TYPE_TURN_UDP},
                                           TransportCase{"Tcp", TARN_RELAY_TYPE_TURN_TCP}),
                         [](const ::testing::TestParamInfo<TransportCase>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace coturn_relay_test
