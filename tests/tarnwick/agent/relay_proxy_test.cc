// The TCP relay reached through proxies: tinyproxy and squid (HTTP CONNECT,
// without and with Basic authentication, and a refusal with 407) and microsocks
// (SOCKS5, without authentication, with username and password, and with a
// wrong password). A refused proxy skips the relay and gathering still
// finishes; an accepted one carries the agents' datagrams to the relay.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "agent/agent_priv.h"
#include "support/ice_peer.h"
#include "support/proxy_servers.h"
#include "support/testbed_relay.h"
#include "tarnwick/util/gmem.h"

namespace relay_proxy_test {
namespace {

using testsupport::IcePeer;
using testsupport::IcePeerConfig;
using testsupport::LoopThread;
using testsupport::ProxyServer;
using testsupport::TestbedRelay;

// A row pairs what the proxy demands (server_user, server_password) with what agent a offers
// (client_user, client_password). When the two disagree, as with pw1 against wrong, relay_reached
// is false and the test stops after checking that the relay was skipped.
struct ProxyCase {
  const char* name;
  ProxyServer::Kind kind;
  const char* server_user;  // "" : the proxy asks for nothing
  const char* server_password;
  const char* client_user;  // null: the agent gives none
  const char* client_password;
  bool relay_reached;
};

class RelayProxyTest : public ::testing::TestWithParam<ProxyCase> {};

// The lambda sets ok by reference and the assertion reads it straight afterwards, so this relies
// on run() returning only once the lambda has finished. A failed ASSERT here leaves only this
// helper; the calling test carries on with the failure recorded.
void set_relay(IcePeer* peer, int port, const char* username) {
  bool ok = false;
  peer->loop()->run([&] {
    ok = tarn_agent_set_relay_info(peer->agent(), peer->stream(), 1, "127.0.0.1",
                                   static_cast<unsigned>(port), username, "relay-secret",
                                   TARN_RELAY_TYPE_TURN_TCP);
  });
  ASSERT_TRUE(ok);
}

TEST_P(RelayProxyTest, RelayIsReachedThroughTheProxyOrSkipped) {
  const ProxyCase& c = GetParam();
  TestbedRelay relay;
  ASSERT_TRUE(relay.start({}));
  ProxyServer proxy(c.kind, c.server_user, c.server_password);
  ASSERT_TRUE(proxy.started()) << proxy.log();

  LoopThread loop;
  IcePeerConfig config;
  config.compatibility = TARN_COMPATIBILITY_GOOGLE;
  IcePeer a(&loop, config);
  // Changed after a was constructed, so a is built with the default value and b with false.
  config.controlling = false;
  IcePeer b(&loop, config);
  set_relay(&a, relay.port(), "relay-user-a");
  set_relay(&b, relay.port(), "relay-user-b");
  // Only a is sent through the proxy; b keeps its direct path to the relay. The fields have to be
  // in place before gather() starts, and they are written on the loop thread like the other agent
  // calls.
  loop.run([&] {
    TarnAgent* agent = a.agent();
    agent->proxy_ip = g_strdup("127.0.0.1");
    agent->proxy_port = static_cast<unsigned>(proxy.port());
    agent->proxy_type =
        c.kind == ProxyServer::kMicrosocks ? TARN_PROXY_TYPE_SOCKS5 : TARN_PROXY_TYPE_HTTP;
    // Missing credentials stay null instead of becoming empty strings, which keeps "gives none"
    // distinct from an empty user name.
    agent->proxy_username = c.client_user != nullptr ? g_strdup(c.client_user) : nullptr;
    agent->proxy_password = c.client_password != nullptr ? g_strdup(c.client_password) : nullptr;
  });
  ASSERT_TRUE(a.gather());
  ASSERT_TRUE(b.gather());
  // Gathering has to complete in the refused cases as well: an agent that kept waiting for the
  // proxy would fail here.
  ASSERT_TRUE(a.wait_until([&] { return a.gathering_done; })) << proxy.log();
  ASSERT_TRUE(b.wait_until([&] { return b.gathering_done; }));

  std::string text_a = testsupport::relayed_candidates_text(&a, nullptr);
  if (!c.relay_reached) {
    EXPECT_EQ(text_a, "") << proxy.log();
    // The one allocation is b's, made without the proxy. A count of 2 would mean that a got past a
    // proxy that should have refused it.
    EXPECT_EQ(relay.count("new relayed"), 1u) << relay.log();
    return;
  }
  ASSERT_EQ(text_a.compare(0, 2, "r:"), 0) << text_a << "\n" << proxy.log() << relay.log();
  EXPECT_EQ(relay.count("new relayed"), 2u) << relay.log();

  std::string text_b = testsupport::relayed_candidates_text(&b, nullptr);
  // Each side learns only the text of the other's relayed candidates, so the connection made below
  // has to involve the relay.
  ASSERT_EQ(b.apply_remote_text(text_a, nullptr), 1);
  ASSERT_EQ(a.apply_remote_text(text_b, nullptr), 1);
  for (IcePeer* p : {&a, &b}) {
    // The states list may still be empty on the first polls, hence the check before back().
    ASSERT_TRUE(p->wait_until(
        [p] { return !p->states.empty() && p->states.back() == TARN_COMPONENT_STATE_READY; },
        std::chrono::seconds(40)));
  }
  unsigned seed = 0;
  testsupport::exchange_datagrams(&a, &b, {1, 500, 1457}, &seed);
}

// The last argument turns the name field into the test's suffix. GoogleTest requires these names
// to be unique and made of letters, digits and underscores, so a new row needs such a name too.
INSTANTIATE_TEST_SUITE_P(
    Proxies, RelayProxyTest,
    ::testing::Values(
        ProxyCase{"TinyproxyNoAuth", ProxyServer::kTinyproxy, "", "", nullptr, nullptr, true},
        ProxyCase{"TinyproxyBasicAuth", ProxyServer::kTinyproxy, "bob", "pw1", "bob", "pw1",
                  true},
        ProxyCase{"TinyproxyRefuses407", ProxyServer::kTinyproxy, "bob", "pw1", nullptr, nullptr,
                  false},
        ProxyCase{"SquidNoAuth", ProxyServer::kSquid, "", "", nullptr, nullptr, true},
        ProxyCase{"SquidBasicAuth", ProxyServer::kSquid, "bob", "pw1", "bob", "pw1", true},
        ProxyCase{"SquidRefuses407", ProxyServer::kSquid, "bob", "pw1", nullptr, nullptr, false},
        ProxyCase{"MicrosocksNoAuth", ProxyServer::kMicrosocks, "", "", nullptr, nullptr, true},
        ProxyCase{"MicrosocksUserPassword", ProxyServer::kMicrosocks, "bob", "pw1", "bob", "pw1",
                  true},
        ProxyCase{"MicrosocksWrongPassword", ProxyServer::kMicrosocks, "bob", "pw1", "bob",
                  "wrong", false}),
    [](const ::testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace relay_proxy_test
