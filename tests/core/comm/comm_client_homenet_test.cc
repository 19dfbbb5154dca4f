// The communication client against the simulated home network on loopback
// (service, gateways' forward servers, relay, devices), with the account
// loaded from the service and a test tunnel under the ICE kind's name:
// which kind serves each gateway, a gateway going off line and coming
// back, device requests through every kind, the ICE kind beside a relay,
// and stop while attempts and requests run. Intervals run at 1/50.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "core/comm/CommClient.h"
#include "core/config/ConfigurationImpl.h"
#include "core/config/LanDevice.h"
#include "core/comm/comm_signals.h"
#include "core/comm/test_ice_tunnel.h"
#include "core/config/test_devices.h"
#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"
#include "support/homenet.h"
#include "support/loop_fixture.h"
#include "support/socat_server.h"
#include "core/timer/LongIntervals.h"
#include "core/tunnel/Tunnel.h"
#include "core/tunnel/TunnelViaHTTP.h"

namespace {

using testsupport::HomeNet;
using testsupport::HomeNetRequest;
using testsupport::ListenerFault;
using Events = std::vector<std::string>;

constexpr const char* kSession = "SESSION-OWNER";

// Records every failure event it hears, then handles it as the product does.
class RecordingClient : public CommClient {
 public:
  using CommClient::CommClient;
  struct Failure {
    uint32_t gateway;
    std::string kind;
    int reason;
    bool operator==(const Failure& o) const {
      return std::tie(gateway, kind, reason) == std::tie(o.gateway, o.kind, o.reason);
    }
  };
  void onTunnelFailed(std::shared_ptr<Tunnel> tunnel, int reason) override {
    if (tunnel && tunnel->getGatewayClient()) {
      std::lock_guard<std::mutex> lock(mutex_);
      failures_.push_back({tunnel->getGatewayClient()->id, tunnel->name(), reason});
    }
    CommClient::onTunnelFailed(std::move(tunnel), reason);
  }
  std::vector<Failure> failuresOf(uint32_t gateway) const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<Failure> out;
    for (const auto& f : failures_)
      if (f.gateway == gateway) out.push_back(f);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Failure> failures_;
};

// What one device request gave.
struct Fetched {
  bool done = false;
  bool error = false;
  std::string status;
  std::string body;       // whole-body mode
  uint64_t bytes = 0;     // streaming mode: bytes seen
  bool patternOk = true;  // streaming mode: every byte was patternByte(offset)
};

// One device request through the client; wait() gives its outcome.
class Fetch {
 public:
  Fetch() : state_(std::make_shared<State>()) {}

  // False when sendToLanDevice answered an empty pointer.
  bool send(CommClient& comm, std::shared_ptr<HTTPRequest> request, bool streaming) {
    auto state = state_;
    client_ = comm.sendToLanDevice(
        std::move(request),
        [state, streaming](std::shared_ptr<HTTPClient> c) {
          std::lock_guard<std::mutex> lock(state->mutex);
          if (streaming) {
            const std::string& piece = c->getBody();
            for (size_t i = 0; i < piece.size() && state->result.patternOk; ++i)
              state->result.patternOk = piece[i] == HomeNet::patternByte(state->result.bytes + i);
            state->result.bytes += piece.size();
          } else {
            state->result.body = c->getBody();
          }
          if (c->getResponse()) state->result.status = c->getResponse()->getStatus();
          if (c->hasError() || !streaming || c->isFinished()) {
            state->result.error = c->hasError();
            state->result.done = true;
            state->cv.notify_all();
          }
        },
        streaming);
    return client_ != nullptr;
  }
  Fetched wait(std::chrono::seconds bound = std::chrono::seconds(60)) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->cv.wait_for(lock, bound, [this] { return state_->result.done; });
    return state_->result;
  }
  bool finished() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->result.done;
  }
  void drop() { client_.reset(); }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable cv;
    Fetched result;
  };
  std::shared_ptr<State> state_;
  std::shared_ptr<HTTPClient> client_;
};

class CommClientHomenetTest : public LoopTest {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    testdevices::registerAll();
    TestIceTunnel::registerAndReset();
    LongIntervals::setScaleForTesting(0.02f);
    alias_ = HomeNet::uniqueLoopbackHost();
  }
  void TearDown() override {
    if (client_) client_->stop();
    client_.reset();
    config_.reset();
    net_.stop();
    LongIntervals::setScaleForTesting(1.0f);
    LongIntervals::setReplyScaleForTesting(1.0f);
    TestIceTunnel::restore();
    LoopTest::TearDown();
  }

  // A gateway entry; extra members are JSON text ("\"_forward\": \"lan\"").
  static std::string gateway(uint32_t id, const std::string& version, const std::string& extra) {
    return "{\"gatewayClientId\": " + std::to_string(id) + ", \"status\": \"CONNECTED\", \"version\": \"" + version +
           "\", \"mac\": \"02:00:00:00:00:" + std::to_string(10 + id) + "\"" + (extra.empty() ? "" : ", " + extra) +
           "}";
  }
  // The account with these gateways, one storage device (id gateway * 10)
  // behind each, and the relay on the test's loopback alias, answered as
  // port 1443 so gateways before 3.0 speak plain HTTP to it.
  std::string scenario(const std::vector<std::pair<uint32_t, std::string>>& gateways, bool relay = true) const {
    std::string gws, devices;
    for (const auto& g : gateways) {
      if (!gws.empty()) gws += ",\n";
      gws += g.second;
      if (!devices.empty()) devices += ",\n";
      const uint32_t d = g.first * 10;
      devices += "{\"_gateway\": " + std::to_string(g.first) + ", \"lanDeviceId\": " + std::to_string(d) +
                 ", \"mac\": \"02:00:00:00:01:" + std::to_string(d) + "\", \"name\": \"Storage " + std::to_string(d) +
                 "\", \"deviceDesc\": {\"classDevice\": \"nas\", \"make\": \"Storwell\"}}";
    }
    std::string text = "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [\"" + std::string(kSession) +
                       "\"]},\n";
    if (relay) {
      text += "\"relay\": {\"host\": \"" + alias_ +
              "\", \"port1443\": 1443, \"answerPort\": \"port1443\", \"idleTimeoutMs\": 60000},\n";
    }
    return text + "\"gateways\": [" + gws + "],\n\"devices\": [" + devices + "]}";
  }
  // A gateway whose LAN forward sits on the alias at port 15700.
  std::string lanGateway(uint32_t id, const std::string& version) const {
    return gateway(id, version, "\"_forward\": \"lan\", \"_lanHost\": \"" + alias_ + "\", \"_lanPort\": 15700");
  }

  void startNet(const std::string& scenarioText) {
    ASSERT_TRUE(net_.startWithText(scenarioText)) << net_.output() << "\n" << scenarioText;
  }
  void startClient() {
    config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
    client_ = std::make_shared<RecordingClient>(config_);
    signals_.attach(*client_);
    config_->load(kSession, "nas");
  }

  static bool within(std::chrono::seconds bound, const std::function<bool()>& pred) {
    auto deadline = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }
  std::string tunnelName(uint32_t gateway) const {
    auto t = client_->getTunnel(gateway);
    return t ? t->name() : "";
  }
  bool established(uint32_t gateway, const std::string& kind) const { return tunnelName(gateway) == kind; }

  std::shared_ptr<HTTPRequest> deviceRequest(uint32_t device, const std::string& path) const {
    return std::make_shared<HTTPRequest>("http://127.0.0.1:" + std::to_string(net_.device(device).port) + path,
                                         device);
  }
  Fetched get(uint32_t device, const std::string& path, bool streaming = false) {
    Fetch fetch;
    if (!fetch.send(*client_, deviceRequest(device, path), streaming)) return Fetched{};
    return fetch.wait();
  }
  // icestatus reports of a gateway in the service's log, "true P2P".
  std::vector<std::string> iceReports(uint32_t gateway) {
    std::vector<std::string> out;
    for (const auto& r : net_.service().requestsTo("/kv/gc/" + std::to_string(gateway) + "/icestatus"))
      out.push_back(r.queryParam("status") + " " + r.queryParam("icetype"));
    return out;
  }
  size_t reloadsOf(uint32_t gateway) {
    const std::string path = "/app/kv/gc/" + std::to_string(gateway);
    size_t n = 0;
    for (const auto& r : net_.service().requestsTo("/kv/gc/")) n += r.path == path;
    return n;
  }

  HomeNet net_;
  std::string alias_;
  std::shared_ptr<ConfigurationImpl> config_;
  std::shared_ptr<RecordingClient> client_;
  CommSignals signals_;
};

TEST_F(CommClientHomenetTest, EachGatewayGetsOneTunnelOfTheKindThatReachesIt) {
  startNet(scenario({
      {1, lanGateway(1, "3.4")},
      {2, gateway(2, "3.5", "\"_forward\": \"public\"")},
      {3, gateway(3, "2.9", "\"_forward\": \"public\"")},
      {4, gateway(4, "2.9", "\"_forward\": \"none\"")},
      // Its LAN forward address is gateway 1's: the answer is a 403.
      {5, gateway(5, "3.4", "\"_forward\": \"lan\", \"_lanHost\": \"" + alias_ + "\"")},
      {6, gateway(6, "3.5", "\"_forward\": \"public\"")},
      {7, gateway(7, "3.5", "\"_forward\": \"public\"")},
  }));
  ASSERT_TRUE(net_.setGatewayFault(6, "public", ListenerFault::kRefused));
  ASSERT_TRUE(net_.setGatewayFault(7, "public", ListenerFault::kBlackholed));
  // The verification's 30-s watchdog at a quarter: still far above the
  // answers of the gateways that do answer, under any load.
  LongIntervals::setReplyScaleForTesting(0.25f);
  startClient();

  struct Case {
    uint32_t gateway;
    std::string kind;
    std::string reporting;
    bool verified;             // a "/verify" was asked before it served
    std::string carrier;       // "gateway" or "relay": whose log shows the traffic
    std::string listener;
    bool tls;
    int forwardFailure;        // reason of the failed forward; 0 when none failed
  } cases[] = {
      {1, "TunnelViaForward", "LOCAL", true, "gateway", "lan", false, 0},
      {2, "TunnelViaForward", "FORWARD", true, "gateway", "public", true, 0},
      {3, "TunnelViaForward", "FORWARD", false, "gateway", "public", false, 0},
      {4, "TunnelViaRelay", "RELAY", false, "relay", "port1443", false, 0},
      {5, "TunnelViaRelay", "RELAY", true, "relay", "tls", true, 8},
      {6, "TunnelViaRelay", "RELAY", true, "relay", "tls", true, 8},
      {7, "TunnelViaRelay", "RELAY", true, "relay", "tls", true, 8},  // after the watchdog
  };
  // The blackholed forward ends only when the verification's watchdog does.
  ASSERT_TRUE(within(std::chrono::seconds(90), [&] {
    for (const Case& c : cases)
      if (!established(c.gateway, c.kind)) return false;
    return true;
  })) << net_.output();

  std::set<std::shared_ptr<Tunnel>> distinct;
  for (const Case& c : cases) {
    SCOPED_TRACE("gateway " + std::to_string(c.gateway));
    auto tunnel = client_->getTunnel(c.gateway);
    ASSERT_TRUE(tunnel);
    distinct.insert(tunnel);
    EXPECT_EQ(tunnel->reportingName(), c.reporting);
    // Signals are raised once the record is established.
    const std::string established = "ldt " + std::to_string(c.gateway * 10) + " " + c.kind;
    EXPECT_TRUE(eventually([&] { return signals_.count(established) >= 1; }));
    EXPECT_EQ(signals_.count("gc " + std::to_string(c.gateway)), 1u);
    EXPECT_EQ(signals_.count(established), 1u);

    const uint32_t device = c.gateway * 10;
    Fetched got = get(device, "/bytes/64");
    EXPECT_FALSE(got.error) << got.status;
    EXPECT_EQ(got.body, HomeNet::patternBytes(0, 64));
    const std::string route = c.carrier == "relay" ? "gateway " + std::to_string(c.gateway) : "";
    auto log = c.carrier == "relay" ? net_.relayRequests() : net_.gatewayRequests(c.gateway);
    bool sawVerify = false, sawDevice = false;
    for (const HomeNetRequest& r : log) {
      if (!route.empty() && r.route != route) continue;
      if (r.cookie("GC_ID") != std::to_string(c.gateway) || r.listener != c.listener) continue;
      if (r.path == "/verify") sawVerify = true;
      if (r.cookie("LD_ID") == std::to_string(device)) {
        sawDevice = true;
        EXPECT_EQ(r.tls, c.tls);
      }
    }
    EXPECT_EQ(sawVerify, c.verified);
    EXPECT_TRUE(sawDevice);

    // Only ICE attempts beside a relay fail besides the forward.
    std::vector<RecordingClient::Failure> forwardFailures;
    for (const auto& f : client_->failuresOf(c.gateway)) {
      if (f.kind != "TunnelViaICE") forwardFailures.push_back(f);
    }
    if (c.forwardFailure == 0) {
      EXPECT_TRUE(forwardFailures.empty());
    } else {
      EXPECT_EQ(forwardFailures, (std::vector<RecordingClient::Failure>{
                                     {c.gateway, "TunnelViaForward", c.forwardFailure}}));
    }
  }
  EXPECT_EQ(distinct.size(), std::size(cases));
  // Gateway 5's forward reached gateway 1, which refused it.
  bool refused = false;
  for (const HomeNetRequest& r : net_.gatewayRequests(1))
    refused = refused || (r.cookie("GC_ID") == "5" && r.status == 403);
  EXPECT_TRUE(refused);
  // Forwards report themselves; a relay reports nothing while ICE is tried.
  // Reports reach the service after the tunnel is established.
  ASSERT_TRUE(eventually([&] { return !iceReports(1).empty() && !iceReports(2).empty(); }));
  EXPECT_EQ(iceReports(1), (Events{"true LOCAL"}));
  EXPECT_EQ(iceReports(2), (Events{"true FORWARD"}));
  EXPECT_TRUE(iceReports(4).empty());
}

TEST_F(CommClientHomenetTest, GatewayOffLineFallsBackGivesUpReloadsAndReconnectsFromTheFirstKind) {
  startNet(scenario({{1, lanGateway(1, "3.4")}}));
  startClient();
  ASSERT_TRUE(eventually([&] { return established(1, "TunnelViaForward"); }));
  auto first = client_->getTunnel(1);

  ASSERT_TRUE(net_.setGatewayOffline(1, true));
  // Given up once every kind failed, then reloaded while off line.
  ASSERT_TRUE(eventually([&] { return signals_.count("gc 1") == 2; }));
  const size_t reloadsAtGiveUp = reloadsOf(1);
  ASSERT_TRUE(eventually([&] { return reloadsOf(1) >= reloadsAtGiveUp + 3; }));
  EXPECT_TRUE(first->isClosed());
  EXPECT_FALSE(client_->getTunnel(1));
  using F = RecordingClient::Failure;
  EXPECT_EQ(client_->failuresOf(1), (std::vector<F>{{1, "TunnelViaForward", 8},  // the periodic verification
                                                    {1, "TunnelViaForward", 8},
                                                    {1, "TunnelViaRelay", 8},  // the relay's 502
                                                    {1, "TunnelViaICE", 7},
                                                    {1, "TunnelViaICE", 7}}));

  ASSERT_TRUE(net_.setGatewayOffline(1, false));
  ASSERT_TRUE(eventually([&] { return established(1, "TunnelViaForward"); }));
  EXPECT_EQ(client_->getTunnel(1)->reportingName(), "LOCAL");
  // The record is established before its signals are raised, and the status
  // report reaches the service later still.
  const size_t kSignals = 13;
  ASSERT_TRUE(eventually([&] { return signals_.all().size() >= kSignals; }));
  ASSERT_TRUE(eventually([&] { return iceReports(1).size() >= 3; }));
  EXPECT_EQ(signals_.all(), (Events{"gc 1", "ld 10", "ldt 10 TunnelViaForward",
                                    // off line
                                    "ldt 10 TunnelViaForward", "ldt 10 TunnelViaForward", "ldt 10 TunnelViaRelay",
                                    "ldt 10 TunnelViaICE", "ldt 10 TunnelViaICE", "gc 1", "ld 10",
                                    // back
                                    "gc 1", "ld 10", "ldt 10 TunnelViaForward"}));
  EXPECT_EQ(iceReports(1), (Events{"true LOCAL", "false P2P", "true LOCAL"}));
  Fetched got = get(10, "/bytes/10");
  EXPECT_EQ(got.body, HomeNet::patternBytes(0, 10));
}

TEST_F(CommClientHomenetTest, DeviceRequestsThroughEveryKindCarryTheCookiesAndArriveWhole) {
  startNet(scenario({
      {1, lanGateway(1, "3.4")},
      {2, gateway(2, "3.5", "\"_forward\": \"public\"")},
      {3, gateway(3, "2.9", "\"_forward\": \"public\"")},
      {4, gateway(4, "2.9", "\"_forward\": \"none\"")},
      {6, gateway(6, "3.5", "\"_forward\": \"public\"")},
  }));
  ASSERT_TRUE(net_.setGatewayFault(6, "public", ListenerFault::kRefused));
  startClient();
  ASSERT_TRUE(eventually([&] {
    return established(1, "TunnelViaForward") && established(2, "TunnelViaForward") &&
           established(3, "TunnelViaForward") && established(4, "TunnelViaRelay") && established(6, "TunnelViaRelay");
  }));

  const uint64_t kBig = 50ull * 1024 * 1024;
  const std::string postBody = "name=value&" + std::string(100000, 'p');
  for (uint32_t device : {10u, 20u, 30u, 40u, 60u}) {
    SCOPED_TRACE("device " + std::to_string(device));
    Fetched plain = get(device, "/bytes/100000");
    EXPECT_FALSE(plain.error);
    EXPECT_EQ(plain.body, HomeNet::patternBytes(0, 100000));

    auto post = deviceRequest(device, "/echo");
    post->setMethod("POST");
    post->setBody(postBody);
    Fetch echo;
    ASSERT_TRUE(echo.send(*client_, post, false));
    Fetched echoed = echo.wait();
    EXPECT_FALSE(echoed.error);
    EXPECT_EQ(echoed.body, postBody);

    Fetched chunked = get(device, "/chunked/300001");
    EXPECT_FALSE(chunked.error);
    EXPECT_EQ(chunked.body, HomeNet::patternBytes(0, 300001));

    Fetched streamed = get(device, "/stream/3000000", true);
    EXPECT_FALSE(streamed.error);
    EXPECT_EQ(streamed.bytes, 3000000u);
    EXPECT_TRUE(streamed.patternOk);

    Fetched big = get(device, "/bytes/" + std::to_string(kBig), true);
    EXPECT_FALSE(big.error);
    EXPECT_EQ(big.bytes, kBig);
    EXPECT_TRUE(big.patternOk);

    // Each reached the device marked for it; the first after the load
    // carried the update-cache mark, no other.
    auto log = net_.deviceRequests(device);
    ASSERT_EQ(log.size(), 5u);
    const std::string gatewayId = std::to_string(device / 10);
    for (size_t i = 0; i < log.size(); ++i) {
      EXPECT_EQ(log[i].cookie("JSESSIONID"), kSession);
      EXPECT_EQ(log[i].cookie("GC_ID"), gatewayId);
      EXPECT_EQ(log[i].cookie("LD_ID"), std::to_string(device));
      EXPECT_EQ(log[i].cookieCount("UPDATE_CACHE"), i == 0 ? 1 : 0) << i;
    }
    EXPECT_EQ(log[1].method, "POST");
    EXPECT_EQ(log[1].bodyBytes, postBody.size());
  }

  // A device that changed is marked once more, on the next request only.
  ASSERT_TRUE(net_.service().patchDevice(20, "{\"name\": \"Office storage, renamed\"}"));
  ASSERT_TRUE(net_.clearLogs());
  client_->reloadConfiguration();
  ASSERT_TRUE(eventually([&] {
    auto d = config_->getLanDevice(20);
    return d && d->name == "Office storage, renamed";
  }));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(get(20, "/bytes/10").body, HomeNet::patternBytes(0, 10));
  EXPECT_EQ(get(10, "/bytes/10").body, HomeNet::patternBytes(0, 10));
  auto changed = net_.deviceRequests(20);
  ASSERT_EQ(changed.size(), 3u);
  EXPECT_EQ(changed[0].cookie("UPDATE_CACHE"), "1");
  EXPECT_FALSE(changed[1].hasCookie("UPDATE_CACHE"));
  EXPECT_FALSE(changed[2].hasCookie("UPDATE_CACHE"));
  auto unchanged = net_.deviceRequests(10);
  ASSERT_EQ(unchanged.size(), 1u);
  EXPECT_FALSE(unchanged[0].hasCookie("UPDATE_CACHE"));
}

TEST_F(CommClientHomenetTest, ConsecutiveRequestsReuseOneRelayConnection) {
  startNet(scenario({{6, gateway(6, "3.5", "\"_forward\": \"public\"")}}));
  ASSERT_TRUE(net_.setGatewayFault(6, "public", ListenerFault::kRefused));
  startClient();
  ASSERT_TRUE(eventually([&] { return established(6, "TunnelViaRelay"); }));
  ASSERT_TRUE(net_.resetRelayCounters());
  ASSERT_TRUE(net_.clearLogs());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(get(60, "/bytes/1000").body, HomeNet::patternBytes(0, 1000));

  std::set<uint64_t> deviceConnections;
  for (const HomeNetRequest& r : net_.relayRequests())
    if (r.cookie("LD_ID") == "60") deviceConnections.insert(r.connection);
  EXPECT_EQ(deviceConnections.size(), 1u);
  // The device's is the one connection opened since the reset: the
  // re-verifications keep reusing the one they opened before.
  EXPECT_EQ(net_.relayConnectionCount(), 1);
}

TEST_F(CommClientHomenetTest, AtMostFourIdleTransportsPerDevice) {
  startNet(scenario({{2, gateway(2, "3.5", "\"_forward\": \"public\"")}}, false));
  startClient();
  ASSERT_TRUE(eventually([&] { return established(2, "TunnelViaForward"); }));
  // Slow answers keep all eight requests in flight at once.
  ASSERT_TRUE(net_.setGatewaySlow(2, "public", 300));
  std::vector<Fetch> fetches(8);
  for (auto& f : fetches) ASSERT_TRUE(f.send(*client_, deviceRequest(20, "/bytes/100"), false));
  for (auto& f : fetches) {
    Fetched got = f.wait();
    EXPECT_FALSE(got.error);
    EXPECT_EQ(got.body, HomeNet::patternBytes(0, 100));
  }
  std::set<uint64_t> connections;
  for (const HomeNetRequest& r : net_.gatewayRequests(2))
    if (r.cookie("LD_ID") == "20") connections.insert(r.connection);
  EXPECT_EQ(connections.size(), 8u);
  auto tunnel = std::dynamic_pointer_cast<TunnelViaHTTP>(client_->getTunnel(2));
  ASSERT_TRUE(tunnel);
  const std::string key = "127.0.0.1:" + std::to_string(net_.device(20).port);
  EXPECT_TRUE(eventually([&] { return tunnel->sessions().activeCount() == 0; }));
  EXPECT_EQ(tunnel->sessions().idleCount(key), 4u);
}

TEST_F(CommClientHomenetTest, SendToLanDeviceSendsNothingUntilATunnelIsEstablished) {
  // No relay; the forward's verification fails until the test lets it pass.
  startNet(scenario({{2, gateway(2, "3.5", "\"_forward\": \"public\"")}}, false));
  ASSERT_TRUE(net_.failVerification(2, 0));
  startClient();
  ASSERT_TRUE(eventually([&] { return signals_.count("gc 2") == 1; }));  // given up
  EXPECT_FALSE(client_->getTunnel(2));
  Fetch early;
  EXPECT_FALSE(early.send(*client_, deviceRequest(20, "/bytes/10"), false));
  EXPECT_TRUE(net_.deviceRequests(20).empty());

  ASSERT_TRUE(net_.failVerification(2, -1));
  ASSERT_TRUE(eventually([&] { return established(2, "TunnelViaForward"); }));
  Fetched got = get(20, "/bytes/10");
  EXPECT_EQ(got.body, HomeNet::patternBytes(0, 10));
  EXPECT_EQ(net_.deviceRequests(20).size(), 1u);
}

TEST_F(CommClientHomenetTest, IceBesideTheRelayIsRetriedThenReplacesIt) {
  startNet(scenario({{4, gateway(4, "2.9", "\"_forward\": \"none\"")}}));
  startClient();
  ASSERT_TRUE(eventually([&] { return established(4, "TunnelViaRelay"); }));
  auto relay = client_->getTunnel(4);
  ASSERT_TRUE(eventually([&] { return TestIceTunnel::made >= 4; }));
  EXPECT_EQ(relay, client_->getTunnel(4));  // the relay still serves
  auto times = TestIceTunnel::madeTimes();
  const auto spacing = std::chrono::duration<double>(LongIntervals::iceRetrySeconds() * 0.8);
  for (size_t i = 1; i < times.size(); ++i) EXPECT_GE(times[i] - times[i - 1], spacing) << i;
  EXPECT_EQ(signals_.count("ldt 40 TunnelViaICE"), 0u);  // failed attempts beside a relay are quiet

  TestIceTunnel::outcome = TestIceTunnel::kSucceed;
  ASSERT_TRUE(eventually([&] { return established(4, "TunnelViaICE"); }));
  // The client closes the relay on its loop right after the switch.
  EXPECT_TRUE(eventually([&] { return relay->isClosed(); }));
  ASSERT_TRUE(eventually([&] { return signals_.count("ldt 40 TunnelViaICE") >= 1; }));
  EXPECT_EQ(signals_.all(), (Events{"gc 4", "ld 40", "ldt 40 TunnelViaRelay", "ldt 40 TunnelViaICE"}));
  ASSERT_TRUE(eventually([&] { return !iceReports(4).empty(); }));
  EXPECT_EQ(iceReports(4), (Events{"true P2P"}));
  auto report = net_.service().requestsTo("/kv/gc/4/icestatus");
  EXPECT_EQ(report.at(0).cookie("JSESSIONID"), kSession);
}

// The router's mapping of the gateway moves to a new port (a renewed lease)
// while a download runs: the download breaks off, and once the reloaded
// account names the new port the next request goes through it, without a
// reload of the gateway and its retry interval in between.
TEST_F(CommClientHomenetTest, AGatewayWhoseForwardMovedIsReachedAtItsNewPortAfterTheReload) {
  startNet(scenario({{1, gateway(1, "2.9", "\"_forward\": \"public\"")}}, false));
  testsupport::SocatServer before(testsupport::SocatMode::kForward, net_.gateway(1).publicPort);
  testsupport::SocatServer after(testsupport::SocatMode::kForward, net_.gateway(1).publicPort);
  ASSERT_TRUE(before.start()) << before.log();
  ASSERT_TRUE(after.start()) << after.log();
  ASSERT_TRUE(net_.service().patchGateway(1, "{\"upnpPort\": " + std::to_string(before.port()) + "}"));
  startClient();
  ASSERT_TRUE(eventually([&] { return established(1, "TunnelViaForward"); }));
  auto old = client_->getTunnel(1);
  ASSERT_EQ(old->getGatewayClient()->forwardPort, before.port());

  const std::string stream = "/stream/4000000000";
  Fetch download;
  ASSERT_TRUE(download.send(*client_, deviceRequest(10, stream), true));
  ASSERT_TRUE(HomeNet::waitFor([&] { return net_.deviceRequests(10); },
                               [&](const std::vector<HomeNetRequest>& log) {
                                 for (const auto& r : log)
                                   if (r.path == stream) return true;
                                 return false;
                               }));
  ASSERT_TRUE(net_.service().patchGateway(1, "{\"upnpPort\": " + std::to_string(after.port()) + "}"));
  before.stop();
  Fetched broken = download.wait();
  EXPECT_TRUE(broken.done);
  EXPECT_TRUE(broken.error);
  EXPECT_TRUE(broken.patternOk);

  const Events earlier = signals_.all();
  config_->load(kSession, "nas");
  ASSERT_TRUE(eventually([&] {
    auto now = client_->getTunnel(1);
    return now && now->getGatewayClient()->forwardPort == after.port();
  })) << net_.output();
  EXPECT_TRUE(eventually([&] { return old->isClosed(); }));
  Fetched got = get(10, "/bytes/64");
  EXPECT_FALSE(got.error) << got.status;
  EXPECT_EQ(got.body, HomeNet::patternBytes(0, 64));
  EXPECT_EQ(reloadsOf(1), 0u);
  EXPECT_EQ(client_->failuresOf(1), std::vector<RecordingClient::Failure>{});
  // The old tunnel's end, then the new record's tunnel with its device.
  ASSERT_TRUE(eventually([&] { return signals_.all().size() >= earlier.size() + 4; }));
  const Events all = signals_.all();
  EXPECT_EQ(Events(all.begin() + earlier.size(), all.end()),
            (Events{"ldt 10 TunnelViaForward", "gc 1", "ld 10", "ldt 10 TunnelViaForward"}));
}

TEST_F(CommClientHomenetTest, StopFromAnotherThreadWhileAttemptsAndRequestsRun) {
  startNet(scenario({
      {2, gateway(2, "3.5", "\"_forward\": \"public\"")},
      {4, gateway(4, "2.9", "\"_forward\": \"none\"")},
      {6, gateway(6, "3.5", "\"_forward\": \"public\"")},
      {7, gateway(7, "3.5", "\"_forward\": \"public\"")},
  }));
  ASSERT_TRUE(net_.setGatewayFault(6, "public", ListenerFault::kRefused));
  ASSERT_TRUE(net_.setGatewayFault(7, "public", ListenerFault::kBlackholed));
  TestIceTunnel::outcome = TestIceTunnel::kSilent;  // attempts beside relays stay pending
  startClient();
  ASSERT_TRUE(eventually([&] {
    return established(2, "TunnelViaForward") && established(4, "TunnelViaRelay") &&
           established(6, "TunnelViaRelay") && client_->getPendingTunnel(7);
  }));
  // Held, as an application may hold the tunnels it was told of.
  std::vector<std::shared_ptr<Tunnel>> held;
  for (uint32_t id : {2u, 4u, 6u, 7u}) {
    held.push_back(client_->getTunnel(id));
    held.push_back(client_->getPendingTunnel(id));
  }
  std::vector<Fetch> fetches(6);
  const uint32_t devices[] = {20, 40, 60, 20, 40, 60};
  for (size_t i = 0; i < fetches.size(); ++i)
    // Long enough to be under way when stop comes, short enough that the
    // sessions stop lets run to their end finish within the bound below on a
    // loaded machine and in sanitizer builds.
    ASSERT_TRUE(fetches[i].send(*client_, deviceRequest(devices[i], "/stream/20000000"), true));

  std::thread stopper([this] { client_->stop(); });
  stopper.join();
  EXPECT_FALSE(client_->isStarted());
  for (uint32_t id : {2u, 4u, 6u, 7u}) {
    EXPECT_FALSE(client_->getTunnel(id));
    EXPECT_FALSE(client_->getPendingTunnel(id));
  }
  for (auto& t : held)
    if (t) {
      EXPECT_TRUE(t->isClosed());
    }
  EXPECT_FALSE(client_->sendToLanDevice(deviceRequest(20, "/bytes/10"), nullptr, false));

  // Requests in flight end one way or the other; then nothing is left open.
  for (auto& f : fetches) EXPECT_TRUE(within(std::chrono::seconds(120), [&] { return f.finished(); }));
  const int madeAfterStop = TestIceTunnel::made;
  const size_t serviceRequests = net_.service().requests().size();
  const size_t relayRequests = net_.relayRequests().size();
  // A closed tunnel keeps no connection open, even while it is held.
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return net_.relayOpenConnections() == 0; }));
  std::vector<std::weak_ptr<Tunnel>> tunnels(held.begin(), held.end());
  held.clear();
  for (auto& f : fetches) f.drop();
  EXPECT_TRUE(eventually([&] {
    for (auto& w : tunnels)
      if (!w.expired()) return false;
    return true;
  }));
  // Several retry, re-verify and ICE intervals later nothing has started.
  std::this_thread::sleep_for(std::chrono::duration<double>(LongIntervals::retrySeconds() * 4));
  EXPECT_EQ(TestIceTunnel::made, madeAfterStop);
  EXPECT_EQ(net_.service().requests().size(), serviceRequests);
  EXPECT_EQ(net_.relayRequests().size(), relayRequests);
}

TEST_F(CommClientHomenetTest, FiftyStartStopCyclesLeaveNothingBehind) {
  startNet(scenario({
      {2, gateway(2, "3.5", "\"_forward\": \"public\"")},
      {4, gateway(4, "2.9", "\"_forward\": \"none\"")},
  }));
  std::vector<std::weak_ptr<Tunnel>> tunnels;
  std::weak_ptr<CommClient> lastClient;
  config_ = std::make_shared<ConfigurationImpl>(net_.serviceBaseUrl(), ConfigurationImpl::Profile::kStorage);
  for (int cycle = 0; cycle < 50; ++cycle) {
    auto client = std::make_shared<RecordingClient>(config_);
    config_->load(kSession, "nas");
    ASSERT_TRUE(eventually([&] {
      return (client->getTunnel(2) || client->getPendingTunnel(2)) && (client->getTunnel(4) || client->getPendingTunnel(4));
    })) << "cycle " << cycle;
    for (uint32_t id : {2u, 4u}) {
      tunnels.push_back(client->getTunnel(id));
      tunnels.push_back(client->getPendingTunnel(id));
    }
    client->stop();
    lastClient = client;
  }
  EXPECT_TRUE(eventually([&] { return lastClient.expired(); }));
  EXPECT_TRUE(eventually([&] {
    for (auto& w : tunnels)
      if (!w.expired()) return false;
    return true;
  }));
  EXPECT_TRUE(within(std::chrono::seconds(30), [&] { return net_.relayOpenConnections() == 0; }));
}

}  // namespace
