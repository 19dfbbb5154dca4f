// The communication client's tunnels per gateway client, with a test
// configuration, forwards played by scripted servers and a test tunnel
// registered under the ICE kind's name: order of kinds, give-up and reload,
// signals in order and count, ICE status reports, sendToLanDevice, and stop
// from another thread. Intervals run at 1/100.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "core/comm/CommClient.h"
#include "core/comm/comm_signals.h"
#include "core/comm/test_ice_tunnel.h"
#include "core/config/LanDevice.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/runtime/GlobalEnv.h"
#include "support/loop_fixture.h"
#include "support/scripted_server.h"
#include "support/test_configuration.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelEventHandler.h"

namespace {

using testsupport::makeGateway;
using testsupport::makeReply;
using testsupport::ScriptedServer;

class TestClient : public CommClient {
 public:
  TestClient(std::shared_ptr<Configuration> c, const std::string& first) : CommClient(std::move(c)) {
    firstTunnelKind = first;
  }
};

class CommClientTunnelsTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    TestIceTunnel::registerAndReset();
    LongIntervals::setScaleForTesting(0.01f);
    config_ = std::make_shared<testsupport::TestConfiguration>();
  }
  void TearDown() override {
    if (client_) client_->stop();
    client_.reset();
    LongIntervals::setScaleForTesting(1.0f);
    TestIceTunnel::restore();
    LoopTest::TearDown();
  }
  // A gateway with two devices, the second found on the local network.
  std::shared_ptr<GatewayClient> addGateway(std::shared_ptr<GatewayClient> gc) {
    config_->setGatewayClient(gc);
    for (uint32_t d : {gc->id * 10, gc->id * 10 + 1}) {
      auto device = std::make_shared<testsupport::TestLanDevice>(d, gc);
      device->local = d % 10 == 1;
      config_->addLanDevice(device);
    }
    return gc;
  }
  void startClient(const std::string& first) {
    client_ = std::make_shared<TestClient>(config_, first);
    signals_.attach(*client_);
    config_->ready(true);
  }
  size_t sentCount(const std::string& path) const {
    auto v = config_->sentPaths();
    return std::count(v.begin(), v.end(), path);
  }

  std::shared_ptr<testsupport::TestConfiguration> config_;
  std::shared_ptr<TestClient> client_;
  CommSignals signals_;
};

using Events = std::vector<std::string>;

TEST_F(CommClientTunnelsTest, EveryKindFailsThenOneGiveUpReportAndReloads) {
  addGateway(makeGateway(7, "3.2", 0, false, 0, 0));
  startClient("TunnelViaICE");
  ASSERT_TRUE(eventually([&] { return config_->reloadsOf(7) >= 3; }));  // a give-up each time
  const Events expected{"ldt 70 TunnelViaICE", "ldt 71 TunnelViaICE", "ldt 70 TunnelViaICE", "ldt 71 TunnelViaICE",
                        "gc 7", "ld 70", "ld 71"};
  Events first = signals_.all();
  first.resize(expected.size());
  EXPECT_EQ(first, expected);
  EXPECT_EQ(signals_.count("gc 7"), 1u);  // only at the first give-up
  EXPECT_EQ(sentCount("/kv/gc/7/icestatus?status=false&icetype=P2P"), 1u);
  EXPECT_EQ(config_->getGatewayClient(7)->lastFailureReason, 7);
  EXPECT_FALSE(client_->sendToLanDevice(std::make_shared<HTTPRequest>("http://192.168.1.2/", 70), nullptr, false));
}

TEST_F(CommClientTunnelsTest, KindThatCannotBeMadeIsAFailedAttempt) {
  addGateway(makeGateway(7, "3.2", 0, false, 0, 0));
  // No such kind is registered: it counts as a failed attempt, the one
  // ICE attempt left follows, then the give-up.
  EXPECT_NO_THROW(startClient("TunnelViaNowhere"));
  // The devices' reports follow the give-up's: wait for the last of them.
  ASSERT_TRUE(eventually([&] { return signals_.count("ld 71") == 1; }));
  EXPECT_EQ(signals_.all(), (Events{"ldt 70 TunnelViaICE", "ldt 71 TunnelViaICE", "gc 7", "ld 70", "ld 71"}));
}

TEST_F(CommClientTunnelsTest, OfflineGatewayWaitsForTheServiceThenConnects) {
  auto gc = addGateway(makeGateway(7, "3.2", 0, false, 0, 0));
  gc->status = "OFFLINE";
  TestIceTunnel::outcome = TestIceTunnel::kSucceed;
  const int before = TestIceTunnel::made;
  startClient("TunnelViaICE");
  ASSERT_TRUE(eventually([&] { return config_->reloadsOf(7) >= 2; }));
  EXPECT_EQ(TestIceTunnel::made, before);  // nothing tried while off line
  auto back = makeGateway(7, "3.2", 0, false, 0, 0);
  config_->setGatewayClient(back);
  ASSERT_TRUE(eventually([&] { return client_->getTunnel(7) != nullptr; }));
  EXPECT_TRUE(back->tunnelConnected);
  // Signals and the status report follow the record's establishment.
  ASSERT_TRUE(eventually([&] { return signals_.count("ldt 71 TunnelViaICE") >= 1; }));
  ASSERT_TRUE(eventually([&] { return sentCount("/kv/gc/7/icestatus?status=true&icetype=P2P") >= 1; }));
  EXPECT_EQ(signals_.all(), (Events{"gc 7", "ld 70", "ld 71", "local", "ldt 70 TunnelViaICE", "ldt 71 TunnelViaICE"}));
  EXPECT_EQ(sentCount("/kv/gc/7/icestatus?status=true&icetype=P2P"), 1u);
}

TEST_F(CommClientTunnelsTest, ForwardCarriesDeviceRequests) {
  ScriptedServer gateway({makeReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")});
  ASSERT_TRUE(gateway.start());
  addGateway(makeGateway(2, "2.9", gateway.port(), false, 0, 0));
  auto request = std::make_shared<HTTPRequest>("http://192.168.2.30:80/files?x=1", 20);
  client_ = std::make_shared<TestClient>(config_, "TunnelViaForward");
  EXPECT_FALSE(client_->sendToLanDevice(request, nullptr, false));  // not started
  signals_.attach(*client_);
  config_->ready(true);
  ASSERT_TRUE(eventually([&] { return client_->getTunnel(2) != nullptr; }));
  EXPECT_EQ(client_->getTunnel(2)->reportingName(), "FORWARD");
  EXPECT_EQ(gateway.connections(), 0);  // a 2.9 gateway is not verified

  std::promise<std::string> body;
  auto client = client_->sendToLanDevice(
      request, [&body](std::shared_ptr<HTTPClient> c) { body.set_value(c->hasError() ? "error" : c->getBody()); }, false);
  ASSERT_TRUE(client);
  auto answer = body.get_future();
  ASSERT_EQ(answer.wait_for(kWait), std::future_status::ready);
  EXPECT_EQ(answer.get(), "hello");
  const std::string sent = gateway.requests().at(0);
  EXPECT_EQ(sent.rfind("GET /files?x=1 HTTP/1.1\r\n", 0), 0u) << sent;
  EXPECT_NE(sent.find("Cookie: JSESSIONID=SESSION-1, GC_ID=2, LD_ID=20"), std::string::npos) << sent;
  EXPECT_EQ(sentCount("/kv/gc/2/icestatus?status=true&icetype=FORWARD"), 1u);
  EXPECT_EQ(signals_.count("gc 2"), 1u);
  EXPECT_EQ(signals_.count("ldt 20 TunnelViaForward"), 1u);
}

TEST_F(CommClientTunnelsTest, EstablishedFailureStartsAgainFromTheFirstKind) {
  // Verified, then every later check fails.
  ScriptedServer gateway({makeReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nOK"),
                          makeReply("HTTP/1.1 503 Down\r\nContent-Length: 4\r\n\r\ndown")});
  ASSERT_TRUE(gateway.start());
  auto gc = addGateway(makeGateway(3, "3.2", gateway.port(), true, 0, 0));
  startClient("TunnelViaForward");
  ASSERT_TRUE(eventually([&] { return signals_.count("gc 3") == 2; }));  // connected, then given up
  // After the established forward failed the forward was tried again
  // before the relay (no usable port here) and the ICE kind.
  EXPECT_GE(gateway.requests().size(), 3u);
  EXPECT_FALSE(gc->tunnelConnected);
  EXPECT_EQ(signals_.count("ldt 30 TunnelViaForward"), 3u);  // established, failed, failed again
  EXPECT_EQ(signals_.count("ldt 30 TunnelViaRelay"), 1u);
  EXPECT_EQ(signals_.count("ldt 30 TunnelViaICE"), 2u);
}

TEST_F(CommClientTunnelsTest, StopFromAnotherThreadClosesEverythingAndNothingStartsAfter) {
  testsupport::ScriptedReply hold;
  hold.after = testsupport::ScriptedReply::After::kHold;  // read, never answered
  ScriptedServer blackhole({hold});
  ASSERT_TRUE(blackhole.start());
  TestIceTunnel::outcome = TestIceTunnel::kSilent;
  for (uint32_t id = 1; id <= 6; ++id) {
    addGateway(id % 2 ? makeGateway(id, "3.2", blackhole.port(), true, 0, 0) : makeGateway(id, "3.2", 0, false, 0, 0));
  }
  for (int cycle = 0; cycle < 50; ++cycle) {
    client_ = std::make_shared<TestClient>(config_, "TunnelViaForward");
    config_->ready(true);
    std::vector<std::weak_ptr<Tunnel>> tunnels;
    ASSERT_TRUE(eventually([&] {
      for (uint32_t id = 1; id <= 6; ++id)
        if (!client_->getPendingTunnel(id)) return false;
      return true;
    }));
    for (uint32_t id = 1; id <= 6; ++id) tunnels.push_back(client_->getPendingTunnel(id));
    std::thread stopper([this] { client_->stop(); });
    stopper.join();
    EXPECT_FALSE(client_->isStarted());
    for (uint32_t id = 1; id <= 6; ++id) {
      EXPECT_FALSE(client_->getPendingTunnel(id));
      EXPECT_FALSE(client_->getTunnel(id));
    }
    // A tunnel that failed on the loop thread just before the stop was
    // already replaced; the loop closes it right after, outside the lock.
    EXPECT_TRUE(eventually([&] {
      for (const auto& weak : tunnels) {
        auto t = weak.lock();
        if (t && !t->isClosed()) return false;
      }
      return true;
    }));
    config_->ready(true);  // a late ready does not restart a stopped client
    EXPECT_FALSE(client_->getPendingTunnel(1));
    client_.reset();
    // Nothing holds a tunnel once its verification is cancelled.
    ASSERT_TRUE(eventually([&] {
      return std::all_of(tunnels.begin(), tunnels.end(), [](const std::weak_ptr<Tunnel>& w) { return w.expired(); });
    })) << "cycle " << cycle;
  }
  EXPECT_TRUE(eventually([&] { return blackhole.closedByClient() == blackhole.connections(); }));
}

}  // namespace
