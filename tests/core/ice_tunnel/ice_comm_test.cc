// The communication client reaching gateways by ICE on the simulated home
// network: ICE after the forward and the relay failed, the path forced
// through testbed-relay, ICE beside a serving relay (repeated while it
// fails, replacing the relay when it succeeds), the ICE status reports, and
// the reloads after every kind failed.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <regex>
#include <thread>

#include "core/comm/CommClient.h"
#include "core/ice_tunnel/ice_fixture.h"
#include "support/homenet.h"
#include "support/privilege.h"

using testsupport::IceHomeNetOptions;
using testsupport::IceSearchFault;
using testsupport::IceSessionInfo;
using testsupport::ServiceRequest;

namespace {

class IceCommTest : public IceTest {
 protected:
  void TearDown() override {
    if (client_) client_->stop();
    client_.reset();
    IceTest::TearDown();
  }
  void startClient() {
    config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    client_ = std::make_shared<CommClient>(config_);
    config_->load(testsupport::IceHomeNet::kSessionId, "nas");
  }
  bool servedBy(uint32_t gateway, const std::string& kind, const std::string& reporting) {
    return eventually([&] {
      std::shared_ptr<Tunnel> t = client_->getTunnel(gateway);
      return t && t->name() == kind && t->reportingName() == reporting;
    });
  }
  // A device request through the client; the finished client.
  std::shared_ptr<HTTPClient> request(uint32_t device, const std::string& path) {
    auto done = std::make_shared<std::promise<void>>();
    std::shared_ptr<HTTPClient> c = client_->sendToLanDevice(
        std::make_shared<HTTPRequest>(deviceUrl(device, path), device),
        [done](std::shared_ptr<HTTPClient>) { done->set_value(); }, false);
    EXPECT_TRUE(c);
    if (!c) return nullptr;
    EXPECT_EQ(done->get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    return c;
  }
  std::vector<std::string> iceStatusTargets() {
    std::vector<std::string> targets;
    for (const ServiceRequest& r : net_.iceStatusReports()) targets.push_back(r.target);
    return targets;
  }

  std::shared_ptr<CommClient> client_;
};

// Forward refused and relay down: each of two gateways is reached by ICE on
// host candidates; the periodic verification runs through each tunnel; two
// 50 MB downloads at once, one per gateway, arrive byte-exact.
TEST_F(IceCommTest, GatewaysAreReachedByIceWhenForwardAndRelayFail) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  IceHomeNetOptions options;
  options.gateways = {gateway(1, "3.5"), gateway(2, "3.2")};
  options.gateways[1].keyPresent = false;
  options.turn = false;  // host candidates only: the path is direct whatever the load
  startNet(options);
  startClient();
  ASSERT_TRUE(servedBy(1, "TunnelViaICE", "P2P")) << net_.output();
  ASSERT_TRUE(servedBy(2, "TunnelViaICE", "P2P")) << net_.output();

  // Verification requests keep reaching each gateway through its tunnel.
  for (uint32_t gw : {1u, 2u}) {
    const uint64_t before = net_.sessions(gw).back().counters.segmentsToKernel;
    EXPECT_TRUE(net_.waitForSessions(gw, [before](const std::vector<IceSessionInfo>& all) {
      return all.back().open && all.back().counters.segmentsToKernel >= before + 4;
    })) << gw;
  }

  std::shared_ptr<HTTPClient> small = request(10, "/bytes/1000");
  ASSERT_TRUE(small);
  EXPECT_FALSE(small->hasError());
  EXPECT_TRUE(small->getBody() == testsupport::HomeNet::patternBytes(0, 1000));

  const size_t kSize = 50u << 20;
  auto one = std::async(std::launch::async, [&] { return request(10, "/bytes/" + std::to_string(kSize)); });
  auto two = std::async(std::launch::async, [&] { return request(20, "/bytes/" + std::to_string(kSize)); });
  const std::string expected = testsupport::HomeNet::patternBytes(0, kSize);
  for (auto* f : {&one, &two}) {
    std::shared_ptr<HTTPClient> c = f->get();
    ASSERT_TRUE(c);
    EXPECT_FALSE(c->hasError());
    EXPECT_EQ(c->getBody().size(), kSize);
    EXPECT_TRUE(c->getBody() == expected);
  }
  EXPECT_EQ(client_->getTunnel(1)->name(), "TunnelViaICE");
  EXPECT_EQ(client_->getTunnel(2)->name(), "TunnelViaICE");
  EXPECT_TRUE(net_.sessions(1).back().keyAgreed);
  EXPECT_FALSE(net_.sessions(2).back().keyAgreed);
}

// A gateway that ignores checks not coming through the relay is reached
// through testbed-relay: the tunnel reports "TURN", to the service too.
TEST_F(IceCommTest, GatewayIgnoringDirectChecksIsReachedThroughTheRelay) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  IceHomeNetOptions options;
  options.gateways = {gateway(1, "3.5")};
  options.gateways[0].relayedOnly = true;
  startNet(options);
  startClient();
  ASSERT_TRUE(servedBy(1, "TunnelViaICE", "TURN")) << net_.output();
  EXPECT_TRUE(net_.sessions(1).back().relayed);
  std::shared_ptr<HTTPClient> c = request(10, "/bytes/200000");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->hasError());
  EXPECT_TRUE(c->getBody() == testsupport::HomeNet::patternBytes(0, 200000));
  EXPECT_TRUE(eventually([&] {
    for (const std::string& t : iceStatusTargets())
      if (t.find("/kv/gc/1/icestatus?status=true&icetype=TURN(") != std::string::npos) return true;
    return false;
  })) << testing::PrintToString(iceStatusTargets());
}

// With the relay serving, an ICE attempt runs beside it and is repeated
// while it fails; once it succeeds the ICE tunnel replaces the relay and the
// service hears the ICE status with the selected pair.
TEST_F(IceCommTest, IceBesideAServingRelayReplacesItWhenReady) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  IceHomeNetOptions options;
  options.gateways = {gateway(1, "3.5")};
  options.relay = "works";
  options.turn = false;
  startNet(options);
  ASSERT_TRUE(net_.setSearchFault(IceSearchFault::kFailed));
  startClient();
  ASSERT_TRUE(servedBy(1, "TunnelViaRelay", "RELAY")) << net_.output();
  ASSERT_TRUE(eventually([&] { return net_.searches().size() >= 3; })) << net_.output();
  EXPECT_EQ(client_->getTunnel(1)->name(), "TunnelViaRelay");
  EXPECT_TRUE(iceStatusTargets().empty());

  ASSERT_TRUE(net_.clearSearchFaults());
  ASSERT_TRUE(servedBy(1, "TunnelViaICE", "P2P")) << net_.output();
  const std::regex report(R"(/app/kv/gc/1/icestatus\?status=true&icetype=P2P\(127\.0\.0\.1:\d+:127\.0\.0\.1:\d+\))");
  EXPECT_TRUE(eventually([&] {
    for (const std::string& t : iceStatusTargets())
      if (std::regex_match(t, report)) return true;
    return false;
  })) << testing::PrintToString(iceStatusTargets());
  std::shared_ptr<HTTPClient> c = request(10, "/bytes/1000");
  ASSERT_TRUE(c);
  EXPECT_FALSE(c->hasError());
}

// Stopping the client ends the downloads still running through its
// tunnels at once, each with "tunnel closed", whatever the kind (here a
// forward and an ICE tunnel), instead of leaving them to their watchdogs.
TEST_F(IceCommTest, StopEndsRunningExchangesAtOnce) {
  SKIP_WITHOUT_TUN();  // the gateway's ICE session runs in a namespace
  IceHomeNetOptions options;
  options.gateways = {gateway(1, "3.5"), gateway(2, "3.5")};
  options.gateways[0].forward = "works";
  options.turn = false;
  startNet(options);
  startClient();
  ASSERT_TRUE(eventually([&] {
    std::shared_ptr<Tunnel> t = client_->getTunnel(1);
    return t && t->name() == "TunnelViaForward";
  })) << net_.output();
  ASSERT_TRUE(servedBy(2, "TunnelViaICE", "P2P")) << net_.output();

  struct Download {
    std::atomic<int> pieces{0};
    std::promise<std::string> failure;
    std::atomic<bool> ended{false};
    std::shared_ptr<HTTPClient> client;
  };
  Download downloads[2];
  for (uint32_t gw : {1u, 2u}) {
    Download* d = &downloads[gw - 1];
    d->client = client_->sendToLanDevice(
        std::make_shared<HTTPRequest>(deviceUrl(gw * 10, "/stream/" + std::to_string(1ull << 30)), gw * 10),
        [d](std::shared_ptr<HTTPClient> c) {
          if (c->hasError()) {
            if (!d->ended.exchange(true)) d->failure.set_value(c->getErrorText());
          } else {
            ++d->pieces;
          }
        },
        true);
    ASSERT_TRUE(d->client) << gw;
  }
  ASSERT_TRUE(eventually([&] { return downloads[0].pieces > 0 && downloads[1].pieces > 0; }))
      << downloads[0].pieces << " " << downloads[1].pieces << " " << downloads[0].ended << downloads[1].ended;
  client_->stop();
  for (Download& d : downloads) {
    auto failure = d.failure.get_future();
    ASSERT_EQ(failure.wait_for(std::chrono::seconds(10)), std::future_status::ready);
    EXPECT_EQ(failure.get(), "tunnel closed");
  }
}

// Every kind fails: the service hears the ICE status false once, and the
// gateway is reloaded every retry interval and tried again.
TEST_F(IceCommTest, AfterEveryKindFailedTheStatusIsReportedOnceAndTheGatewayReloads) {
  // Three rounds of retry intervals: nothing here has to succeed within the
  // shorter bounds of a smaller scale.
  LongIntervals::setScaleForTesting(kScale / 4);
  IceHomeNetOptions options;
  options.gateways = {gateway(1, "3.5")};
  startNet(options);
  ASSERT_TRUE(net_.setSearchFault(IceSearchFault::kFailed));
  startClient();
  auto reloads = [&] {
    size_t n = 0;
    for (const ServiceRequest& r : net_.service().requests()) n += r.path == "/app/kv/gc/1" ? 1 : 0;
    return n;
  };
  ASSERT_TRUE(eventually([&] { return reloads() >= 3; })) << net_.output();
  std::vector<std::string> reports = iceStatusTargets();
  ASSERT_EQ(reports.size(), 1u) << testing::PrintToString(reports);
  EXPECT_EQ(reports[0].rfind("/app/kv/gc/1/icestatus?status=false&icetype=P2P(", 0), 0u) << reports[0];
  // Two ICE attempts per round of kinds.
  EXPECT_GE(net_.searches().size(), 4u);
  EXPECT_FALSE(client_->getTunnel(1));
}

}  // namespace
