// Acceptance of the service configuration against the simulated service on
// loopback (testbed-service with scenarios/basic.json).
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "core/http/HTTPClient.h"
#include "core/registry/factory.h"
#include "service_fixture.h"

namespace {

using testsupport::ServiceFault;

// Reduces a map to its ids, so one assertion can compare which records are held, and a failure
// prints the ids instead of pointers. The overload below does the same for devices.
std::set<uint32_t> keys(const Configuration::GatewayClientMap& m) {
  std::set<uint32_t> s;
  for (const auto& e : m) s.insert(e.first);
  return s;
}
std::set<uint32_t> keys(const Configuration::LanDeviceMap& m) {
  std::set<uint32_t> s;
  for (const auto& e : m) s.insert(e.first);
  return s;
}

// A load for one class sends one GET with the class in the query and leaves just that class's
// devices, together with the gateways they sit behind.
TEST_F(ConfigServiceTest, LoadForNasHoldsTheScenariosRecords) {
  ASSERT_TRUE(loadAndWait("nas"));
  EXPECT_EQ(config_->getSessionId(), kSession);
  EXPECT_EQ(config_->getDeviceClass(), "nas");
  auto requests = service_.requestsTo("/kv/ld");
  // Fatal on purpose, since requests[0] is read right after. requestsTo takes the path without the
  // "/app" prefix that the recorded target carries.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/app/kv/ld?class=nas");
  EXPECT_EQ(requests[0].cookie("JSESSIONID"), kSession);

  EXPECT_EQ(keys(config_->getLanDevices()), (std::set<uint32_t>{10, 30, 40, 60, 71, 80}));
  // Gateways 2 and 5 are missing because their devices are cameras; they turn up in the camera
  // load below.
  EXPECT_EQ(keys(config_->getGatewayClients()), (std::set<uint32_t>{1, 3, 4, 6, 7, 8}));
  for (const auto& e : config_->getLanDevices()) EXPECT_EQ(e.second->getDeviceClass(), "nas") << e.first;
  // The STUN, TURN and relay values are the same for each gateway here, while foundOnLan stays
  // false for records that come from the service.
  for (const auto& e : config_->getGatewayClients()) {
    const GatewayClient& g = *e.second;
    EXPECT_EQ(g.stunAddress, "127.0.0.1");
    EXPECT_EQ(g.stunPort, 3478);
    EXPECT_EQ(g.turnAddress, "127.0.0.1");
    EXPECT_EQ(g.turnPort, 3479);
    EXPECT_EQ(g.turnUsername, "turnuser");
    EXPECT_EQ(g.turnPassword, "turnpass");
    EXPECT_EQ(g.relayIp, "127.0.0.1");
    EXPECT_EQ(g.relayPort, 1443);
    EXPECT_EQ(g.relayPortTLS, 1444);
    EXPECT_FALSE(g.foundOnLan);
  }
  auto d10 = config_->getLanDevice(10);
  EXPECT_EQ(d10->ipAddress, "192.168.1.20");
  EXPECT_EQ(d10->port, 80u);
  EXPECT_EQ(d10->name, "Living room storage");
  EXPECT_EQ(d10->user, "admin");
  EXPECT_EQ(d10->pass, "secret");
  EXPECT_EQ(d10->make, "Storwell");
  EXPECT_EQ(d10->viewerUser, "guest");
  EXPECT_EQ(d10->viewerPass, "guestpass");
  EXPECT_EQ(d10->mac, "02:00:00:00:01:10");
  // A fresh record starts with updateCache() true. The reload tests depend on this: they set it to
  // false and can then tell a kept record from a new one.
  EXPECT_TRUE(d10->updateCache());
  // Compares pointers, not contents: the device must refer to the very object held in the gateway
  // map.
  EXPECT_EQ(d10->gatewayClient, config_->getGatewayClient(1));
  auto d30 = config_->getLanDevice(30);
  EXPECT_TRUE(d30->shared);
  EXPECT_EQ(d30->ownerEmail, "friend@example.org");
  EXPECT_EQ(d30->user, "vorin");
  EXPECT_EQ(config_->getLanDevice(40)->connCheckUrl, "/status");
  EXPECT_EQ(config_->getLanDevice(71)->connCheckUrl, "/cgi-bin/system.cgi?action=get");
  // Gateway 7 has two devices, 70 (camera) and 71 (nas), so a nas load leaves one of them in its
  // map.
  EXPECT_EQ(config_->getGatewayClient(7)->lanDevices.size(), 1u);
}

TEST_F(ConfigServiceTest, LoadForCameraHoldsTheScenariosRecords) {
  makeConfig(ConfigurationImpl::Profile::kCamera);
  ASSERT_TRUE(loadAndWait("camera"));
  EXPECT_EQ(service_.requestsTo("/kv/ld").at(0).target, "/app/kv/ld?class=camera");
  EXPECT_EQ(keys(config_->getLanDevices()), (std::set<uint32_t>{11, 20, 50, 70}));
  EXPECT_EQ(keys(config_->getGatewayClients()), (std::set<uint32_t>{1, 2, 5, 7}));
  for (const auto& e : config_->getLanDevices()) EXPECT_EQ(e.second->getDeviceClass(), "camera") << e.first;
  EXPECT_EQ(config_->getLanDevice(20)->name, "Garage camera");  // listed without deviceDesc
  EXPECT_EQ(config_->getLanDevice(50)->make, "Lenscraft");
  // The same gateway as in the nas load, but now with camera 11 behind it instead of storage 10.
  EXPECT_EQ(config_->getGatewayClient(1)->lanDevices.size(), 1u);
}

TEST_F(ConfigServiceTest, LoadWithoutClassAsksForEverything) {
  ASSERT_TRUE(loadAndWait(""));
  EXPECT_EQ(service_.requestsTo("/kv/ld").at(0).target, "/app/kv/ld");
  // The sum of the two class loads: 6 nas and 4 camera devices make 10. Gateways 1 and 7 serve
  // both classes, so 6 and 4 gateways make 8, not 10.
  EXPECT_EQ(config_->getLanDevices().size(), 10u);
  EXPECT_EQ(config_->getGatewayClients().size(), 8u);
  EXPECT_EQ(config_->getLanDevice(11)->getDeviceClass(), "camera");
}

// Runs the forward rule on all eight gateways. A local address or local DNS name gives port 15700
// and localForward; otherwise the public address is used with the mapped port. hasForward() then
// also wants a port, and for a local forward a version of at least 3.0, which is why gateway 2
// (2.9, local) has none while gateway 8 (2.9, public) has one.
TEST_F(ConfigServiceTest, ForwardRuleAndVersions) {
  ASSERT_TRUE(loadAndWait(""));
  const struct {
    uint32_t id;
    const char* address;
    int port;
    bool local;
    bool hasForward;
    int major, minor;
    bool v3;
    bool connected;
  } table[] = {
      {1, "192.168.1.5", 15700, true, true, 3, 4, true, true},          // local, 3.4
      {2, "192.168.2.1", 15700, true, false, 2, 9, false, true},        // local, 2.9: never local
      {3, "gw3.home.example", 15700, true, true, 3, 0, true, true},     // DNS, 3.0
      {4, "203.0.113.10", 8443, false, true, 3, 5, true, true},         // public, 3.5
      {5, "203.0.113.11", 0, false, false, 10, 1, true, true},          // no upnp, 10.1
      {6, "203.0.113.12", 8084, false, true, 3, 0, true, false},        // "3", offline
      {7, "", 0, false, false, 0, 0, false, true},                      // "x", nothing
      {8, "203.0.113.13", 8085, false, true, 2, 9, false, true},        // public, 2.9
  };
  for (const auto& row : table) {
    auto g = config_->getGatewayClient(row.id);
    ASSERT_TRUE(g) << row.id;
    EXPECT_EQ(g->forwardAddress, row.address) << row.id;
    EXPECT_EQ(g->forwardPort, row.port) << row.id;
    EXPECT_EQ(g->localForward, row.local) << row.id;
    EXPECT_EQ(g->hasForward(), row.hasForward) << row.id;
    EXPECT_EQ(g->version.major, row.major) << row.id;
    EXPECT_EQ(g->version.minor, row.minor) << row.id;
    EXPECT_EQ(g->atLeastVersion3, row.v3) << row.id;
    EXPECT_EQ(g->connected, row.connected) << row.id;
  }
  // The major number decides first: 10.1 is at least 3.5 although its minor 1 is below 5. Gateway
  // 1 with 3.4 has an equal major, so its minor 4 falls short of 5.
  EXPECT_TRUE(config_->getGatewayClient(5)->version.atLeast(3, 5));
  EXPECT_FALSE(config_->getGatewayClient(1)->version.atLeast(3, 5));
}

// Two gateways change in different ways between two loads. A new status is written into the
// existing record, while a new forward port makes a new record, and the gateway's device is
// renewed with it.
TEST_F(ConfigServiceTest, ReloadKeepsUnchangedRecordsAndReplacesChangedForwards) {
  ASSERT_TRUE(loadAndWait("nas"));
  auto g1 = config_->getGatewayClient(1), g4 = config_->getGatewayClient(4);
  auto d10 = config_->getLanDevice(10), d40 = config_->getLanDevice(40);
  // These flags are set locally and do not come from the service, so they serve as markers: a
  // record that was kept still has them, a replaced one is back at its initial values.
  d10->setUpdateCache(false);
  d40->setUpdateCache(false);
  g1->tunnelConnected = true;

  ASSERT_TRUE(service_.patchGateway(1, R"({"status":"OFFLINE"})"));
  // Moves the mapped port of gateway 4 from 8443 to 9443, which changes its forward and so forces
  // a replacement.
  ASSERT_TRUE(service_.patchGateway(4, R"({"upnpPort":9443})"));
  ASSERT_TRUE(loadAndWait("nas"));
  EXPECT_EQ(config_->getGatewayClient(1), g1);
  EXPECT_FALSE(g1->connected);
  // The tunnel state belongs to this side and must outlive a reload that turns the gateway
  // offline.
  EXPECT_TRUE(g1->tunnelConnected);
  EXPECT_EQ(config_->getLanDevice(10), d10);
  EXPECT_FALSE(d10->updateCache());

  auto g4b = config_->getGatewayClient(4);
  EXPECT_NE(g4b, g4);
  EXPECT_EQ(g4b->forwardPort, 9443);
  auto d40b = config_->getLanDevice(40);
  // Nothing about device 40 itself changed. It is renewed because its gateway was, so that it
  // points to g4b and not to the dropped record.
  EXPECT_NE(d40b, d40);
  EXPECT_TRUE(d40b->updateCache());
  EXPECT_EQ(d40b->gatewayClient, g4b);
  // The id is still held after the replacement, so listeners must not hear of a removal.
  EXPECT_EQ(log_->count("removed 4"), 0u);
}

// The same gateway comes back as 33 instead of 3. Listeners must hear that 3 is gone before they
// hear ready, and device 30, whose own id stays, must hang on the new gateway.
TEST_F(ConfigServiceTest, GatewayBackUnderNewIdIsRemovedBeforeReady) {
  ASSERT_TRUE(loadAndWait("nas"));
  // Drops the events of the first load, so the exact comparison below sees just those of the
  // second.
  log_->clear();
  ASSERT_TRUE(service_.moveGateway(3, 33));
  ASSERT_TRUE(loadAndWait("nas"));
  EXPECT_EQ(log_->events(), (std::vector<std::string>{"removed 3", "ready"}));
  EXPECT_FALSE(config_->getGatewayClient(3));
  ASSERT_TRUE(config_->getGatewayClient(33));
  EXPECT_EQ(config_->getLanDevice(30)->gatewayClient, config_->getGatewayClient(33));
}

// A missing or empty MAC must not count as a match. If it did, gateways 6 and 7 would look like
// one gateway under two ids and one of them would be removed.
TEST_F(ConfigServiceTest, MacLessGatewaysAndDevicesAllSurvive) {
  ASSERT_TRUE(loadAndWait(""));
  // 6 has an empty MAC, 7 none; their devices 60 (empty), 70 and 71 (none).
  log_->clear();
  // Changes the port from 8084 to 9084, so that gateway 6 is replaced and the comparison with the
  // other records really takes place.
  ASSERT_TRUE(service_.patchGateway(6, R"({"upnpPort":9084})"));
  ASSERT_TRUE(loadAndWait(""));
  EXPECT_EQ(log_->events(), std::vector<std::string>{"ready"});
  for (uint32_t id : {6u, 7u}) EXPECT_TRUE(config_->getGatewayClient(id)) << id;
  for (uint32_t id : {60u, 70u, 71u}) EXPECT_TRUE(config_->getLanDevice(id)) << id;
  EXPECT_EQ(config_->getLanDevices().size(), 10u);
}

// A device that disappears must also leave the map of its gateway, even though the gateway record
// itself is kept and not rebuilt.
TEST_F(ConfigServiceTest, VanishedDeviceLeavesItsGateway) {
  ASSERT_TRUE(loadAndWait(""));
  auto g1 = config_->getGatewayClient(1);
  ASSERT_EQ(g1->lanDevices.size(), 2u);
  // No gateway 99 exists in the scenario, so the next reply no longer lists device 11.
  ASSERT_TRUE(service_.patchDevice(11, R"({"_gateway":99})"));  // 11 no longer listed behind any gateway
  ASSERT_TRUE(loadAndWait(""));
  EXPECT_FALSE(config_->getLanDevice(11));
  EXPECT_EQ(config_->getGatewayClient(1), g1);
  EXPECT_EQ(g1->lanDevices.count(11), 0u);
  EXPECT_EQ(g1->lanDevices.count(10), 1u);
}

// Each kind of bad reply must end in a failed load that leaves the held ids as they were, and the
// loop must be able to serve the next load.
TEST_F(ConfigServiceTest, BadRepliesGiveReadyFalseAndTheLoopGoesOn) {
  ASSERT_TRUE(loadAndWait("nas"));
  const auto before = keys(config_->getLanDevices());
  std::vector<ServiceFault> faults;
  // One object is changed step by step and copied by each push_back, so a fault keeps whatever the
  // earlier steps set, such as times = 1 and the path. Reordering the steps changes the faults.
  ServiceFault f;
  f.path = "/kv/ld";
  f.times = 1;
  f.status = 500;
  faults.push_back(f);
  f.status = 0;
  f.replaceBody = true;
  f.body = "<html>not json</html>";
  f.contentType = "text/html";
  faults.push_back(f);
  f.contentType = "application/json";
  // Valid JSON from here on, but with the wrong shape: devices is an object instead of an array,
  // then iceParameters is a string, then the status is not SUCCESS.
  f.body = R"({"status":"SUCCESS","devices":{"lanDeviceId":1}})";
  faults.push_back(f);
  f.body = R"({"status":"SUCCESS","iceParameters":"x","devices":[]})";
  faults.push_back(f);
  f.body = R"({"status":"FAILED"})";
  faults.push_back(f);
  // Without the replacement body, the fault is now the cut of 40 bytes.
  f.replaceBody = false;
  f.cutBytes = 40;
  faults.push_back(f);
  for (size_t i = 0; i < faults.size(); ++i) {
    // Each fault lasts for one request, so each load meets exactly the fault added just before it.
    ASSERT_TRUE(service_.addFault(faults[i]));
    EXPECT_FALSE(loadAndWait("nas")) << i;
    EXPECT_EQ(keys(config_->getLanDevices()), before) << i;
  }
  ASSERT_TRUE(service_.clearFaults());
  EXPECT_TRUE(loadAndWait("nas"));
}

// A bad record is skipped by itself and the load still succeeds. Of the 10 devices, 30, 40, 60 and
// 71 drop out for their own wrong values, and 80 drops out because its gateway 8 has a string as
// id. That leaves 10, 11, 20, 50 and 70.
TEST_F(ConfigServiceTest, WrongTypesSkipTheBadDevices) {
  ASSERT_TRUE(service_.patchDevice(30, R"({"port":-1})"));
  ASSERT_TRUE(service_.patchDevice(40, R"({"lanDeviceId":"40"})"));
  ASSERT_TRUE(service_.patchDevice(60, R"({"port":{"a":1}})"));
  ASSERT_TRUE(service_.patchDevice(71, R"({"deviceDesc":{"classDevice":"toaster"}})"));
  ASSERT_TRUE(service_.patchGateway(8, R"({"gatewayClientId":"8"})"));
  ASSERT_TRUE(loadAndWait(""));
  auto devices = keys(config_->getLanDevices());
  EXPECT_EQ(devices, (std::set<uint32_t>{10, 11, 20, 50, 70}));
  EXPECT_FALSE(config_->getGatewayClient(8));
  // The loop still serves a load.
  ASSERT_TRUE(service_.patchDevice(30, R"({"port":80})"));
  ASSERT_TRUE(loadAndWait(""));
  EXPECT_TRUE(config_->getLanDevice(30));
}

// Two loads overlap and the older one is answered last. Its late, empty reply must neither clear
// the records nor cause a second ready.
TEST_F(ConfigServiceTest, OnlyTheLatestLoadIsApplied) {
  ServiceFault slow;
  slow.path = "/kv/ld";
  slow.delayMs = 1500;
  slow.times = 1;
  slow.replaceBody = true;
  slow.body = R"({"status":"SUCCESS","devices":[]})";
  ASSERT_TRUE(service_.addFault(slow));
  config_->load(kSession, "nas");  // answered late with an empty account
  // The fault serves one request. Waiting here makes sure the first load takes it; otherwise the
  // second load could receive the slow reply.
  ASSERT_TRUE(service_.waitForRequests("/kv/ld", 1));
  config_->load(kSession, "nas");  // answered at once
  ASSERT_TRUE(waitFor("ready"));
  ASSERT_TRUE(service_.waitForRequests("/kv/ld", 2));
  // Longer than the delay of 1500 ms, so the late reply has had time to arrive before the checks.
  // Without the wait they could pass too early.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(log_->events(), std::vector<std::string>{"ready"});
  // Six devices come from the second reply; applying the late one would leave none.
  EXPECT_EQ(config_->getLanDevices().size(), 6u);
}

// Reloads a single gateway: the held object is updated in place, so pointers taken earlier see the
// new values.
TEST_F(ConfigServiceTest, ReloadOfOneGatewayClient) {
  ASSERT_TRUE(loadAndWait("nas"));
  auto g1 = config_->getGatewayClient(1);
  ASSERT_TRUE(service_.patchGateway(1, R"({"status":"OFFLINE","localIpAddress":null,"upnpPort":7000,"mac":"zz"})"));
  config_->reloadGatewayClient(1);
  ASSERT_TRUE(waitFor("reloaded 1"));
  auto r = service_.requestsTo("/kv/gc/1");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].target, "/app/kv/gc/1");
  EXPECT_EQ(r[0].cookie("JSESSIONID"), kSession);
  EXPECT_EQ(config_->getGatewayClient(1), g1);  // changed in place
  EXPECT_EQ(g1->status, "OFFLINE");
  EXPECT_FALSE(g1->connected);
  EXPECT_EQ(g1->forwardAddress, "203.0.113.7");
  EXPECT_EQ(g1->forwardPort, 7000);
  EXPECT_EQ(g1->mac, "02:00:00:00:00:01");  // not read by a reload

  ServiceFault broken;
  broken.path = "/kv/gc/";
  broken.status = 500;
  broken.times = 1;
  ASSERT_TRUE(service_.addFault(broken));
  config_->reloadGatewayClient(1);
  // The count covers all events since the start of the log, so 2 means one more than the
  // successful reload above. A failed reload is reported as well, with the failure as status text.
  ASSERT_TRUE(waitFor("reloaded 1", 2));
  EXPECT_EQ(g1->status, "server error");

  // A gateway the service does not know (404) or that is not held: nothing.
  config_->reloadGatewayClient(2);  // listed by the service, not held (class nas)
  ASSERT_TRUE(service_.waitForRequests("/kv/gc/2", 1));
  config_->load(kSession, "nas");  // a marker: its ready comes after the reload's answer
  ASSERT_TRUE(waitFor("ready", 2));
  EXPECT_EQ(log_->count("reloaded 2"), 0u);
}

// Walks through the outcomes of the server check: a good answer, a 404, an answer that comes too
// late and a port that refuses the connection. All but the first count as unreachable.
TEST_F(ConfigServiceTest, CheckServer) {
  config_->checkServer();
  ASSERT_TRUE(waitFor("reachable"));
  auto r = service_.requestsTo("/");
  ASSERT_FALSE(r.empty());
  EXPECT_EQ(r.back().target, "/app/");
  // No load has been made yet, so there is no session to send.
  EXPECT_FALSE(r.back().hasCookie("JSESSIONID"));

  ServiceFault notFound;
  notFound.path = "/";
  notFound.status = 404;
  notFound.times = 1;
  ASSERT_TRUE(service_.addFault(notFound));
  config_->checkServer();
  ASSERT_TRUE(waitFor("unreachable", 1));

  // An answer past the check's bound (10 s, run at a tenth) is none.
  LongIntervals::setReplyScaleForTesting(0.1f);
  const float bound = LongIntervals::serverCheckSeconds();
  ServiceFault slow;
  slow.path = "/";
  slow.delayMs = 13000;  // far past it, whatever the load
  slow.times = 1;
  ASSERT_TRUE(service_.addFault(slow));
  auto start = std::chrono::steady_clock::now();
  config_->checkServer();
  ASSERT_TRUE(waitFor("unreachable", 2));
  // At a tenth, the bound is 1 s. Having waited at least 0.9 s shows that the time limit ended the
  // check and not some immediate error.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::duration<float>(bound * 0.9f));
  // The scale is static and would otherwise shorten the limits in later tests.
  LongIntervals::setReplyScaleForTesting(1.0f);

  auto closed = std::make_shared<ConfigurationImpl>("http://127.0.0.1:1/app");
  // The second configuration writes to the same log, so its result is the third "unreachable".
  log_->attach(*closed);
  closed->checkServer();
  ASSERT_TRUE(waitFor("unreachable", 3));
  EXPECT_EQ(log_->count("reachable"), 1u);
}

// Covers which reports are sent, how their text is encoded in the path, and that the reply to a
// report renews the device record.
TEST_F(ConfigServiceTest, ConnectivityErrors) {
  ASSERT_TRUE(loadAndWait("nas"));
  auto t0 = LanDevice::Clock::now();
  // The clock is also read away from this thread, so the seconds are atomic, and the lambda shares
  // ownership of them instead of referring to a local variable.
  auto now = std::make_shared<std::atomic<int64_t>>(0);  // seconds after t0
  LanDevice::setClockForTesting([t0, now] { return t0 + std::chrono::seconds(now->load()); });

  // A new name on the service makes it visible when the reply to the report has been applied.
  ASSERT_TRUE(service_.patchDevice(10, R"({"name":"Renamed storage"})"));
  auto d10 = config_->getLanDevice(10);
  config_->reportConnectivityError(10, "disk not found / 100% ü");
  now->store(10);
  config_->reportConnectivityError(10, "again");  // within 30 s: dropped
  config_->reportConnectivityError(30, "two words");
  config_->reportConnectivityError(12345, "unknown device");
  ASSERT_TRUE(service_.waitForRequests("/kv/ld/connectivityerror/", 2));
  // The request having arrived does not mean that its reply has been processed, so this waits for
  // the effect itself.
  ASSERT_TRUE(eventually([&] { return config_->getLanDevice(10)->name == "Renamed storage"; }));
  auto r = service_.requestsTo("/kv/ld/connectivityerror/");
  // Four reports give two requests: the repeat for 10 comes too early and 12345 is not a held
  // device.
  ASSERT_EQ(r.size(), 2u);
  std::set<std::string> targets{r[0].target, r[1].target};
  // The text must stay one path segment, so "/" becomes %2F and "%" becomes %25; "ü" is two bytes
  // in UTF-8 and becomes %C3%BC. A set is compared, so the order in which the two requests arrive
  // does not matter.
  EXPECT_EQ(targets, (std::set<std::string>{"/app/kv/ld/connectivityerror/10/disk%20not%20found%20%2F%20100%25%20%C3%BC",
                                             "/app/kv/ld/connectivityerror/30/two%20words"}));
  EXPECT_EQ(r[0].cookie("JSESSIONID"), kSession);
  auto d10b = config_->getLanDevice(10);
  EXPECT_NE(d10b, d10);
  EXPECT_TRUE(d10b->updateCache());
  EXPECT_EQ(d10b->gatewayClient, config_->getGatewayClient(1));
  // Both ways to the device must agree: the gateway's own map has to hold the new record too.
  EXPECT_EQ(config_->getGatewayClient(1)->lanDevices.at(10), d10b);

  now->store(31);  // 31 whole seconds after the first report of 10
  config_->reportConnectivityError(10, "later");
  ASSERT_TRUE(service_.waitForRequests("/kv/ld/connectivityerror/", 3));
  LanDevice::setClockForTesting(nullptr);
}

// The time of the last report must pass to the record that replaces the device. Otherwise each
// reply would reset the 30 s spacing and reports could follow each other without a pause.
TEST_F(ConfigServiceTest, TheReplyReplacingADeviceKeepsItsReportSpacing) {
  ASSERT_TRUE(loadAndWait("nas"));
  auto t0 = LanDevice::Clock::now();
  auto now = std::make_shared<std::atomic<int64_t>>(0);
  LanDevice::setClockForTesting([t0, now] { return t0 + std::chrono::seconds(now->load()); });
  ASSERT_TRUE(service_.patchDevice(10, R"({"name":"Renamed storage"})"));
  auto before = config_->getLanDevice(10);
  config_->reportConnectivityError(10, "first");
  // The reply names the device anew, so its record is replaced.
  ASSERT_TRUE(eventually([&] { return config_->getLanDevice(10)->name == "Renamed storage"; }));
  auto after = config_->getLanDevice(10);
  EXPECT_NE(after, before);
  now->store(10);
  // Asked of the new record at 10 s: it still refuses, although the report was made through the
  // old one. At 31 s it allows the next report.
  EXPECT_FALSE(after->canReportConnectivityError());
  now->store(31);
  EXPECT_TRUE(after->canReportConnectivityError());
  LanDevice::setClockForTesting(nullptr);
}

TEST_F(ConfigServiceTest, SendRequestCarriesTheSessionCookie) {
  ASSERT_TRUE(loadAndWait("nas"));
  std::atomic<int> calls{0};
  std::string body;
  std::mutex mutex;
  // The callback refers to locals of this test, so the test must wait for it before it returns.
  // The counter is raised after body is set, so calls == 1 means the body is there.
  config_->sendRequest("/gc/showactivationcode", [&](std::shared_ptr<HTTPClient> c) {
    std::lock_guard<std::mutex> lock(mutex);
    body = c->getBody();
    ++calls;
  }, -1.0f);
  config_->sendRequest("/kv/gc/1/icestatus", nullptr, 5.0f);  // nobody listens to this answer
  ASSERT_TRUE(eventually([&] { return calls.load() == 1; }));
  ASSERT_TRUE(service_.waitForRequests("/kv/gc/1/icestatus", 1));
  auto r = service_.requestsTo("/gc/showactivationcode");
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].method, "GET");
  EXPECT_EQ(r[0].cookie("JSESSIONID"), kSession);
  // Compares the whole header, which shows that the session cookie is sent alone and once.
  EXPECT_EQ(r[0].cookieHeader, std::string("JSESSIONID=") + kSession);
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_NE(body.find("SUCCESS"), std::string::npos);
}

// The maps are read on another thread while the loop applies replies.
TEST_F(ConfigServiceTest, MapsAreReadableWhileRepliesAreApplied) {
  ASSERT_TRUE(loadAndWait(""));
  std::atomic<bool> stop{false};
  std::atomic<long> reads{0};
  // The getters' results are held as copies, so the loop below walks a stable snapshot while the
  // maps change. The single lookups are made just to compete with the updates.
  std::thread reader([&] {
    while (!stop.load()) {
      auto gcs = config_->getGatewayClients();
      auto devices = config_->getLanDevices();
      for (const auto& e : devices) EXPECT_EQ(e.first, e.second->id);
      config_->getLanDevice(10);
      config_->getGatewayClient(1);
      ++reads;
    }
  });
  for (int i = 0; i < 10; ++i) {
    // The port alternates between 2000 and 1000 and starts from 8443, so each round differs from
    // the one before and really causes a replacement.
    ASSERT_TRUE(service_.patchGateway(4, i % 2 ? R"({"upnpPort":1000})" : R"({"upnpPort":2000})"));  // replaces 4 and its device
    ASSERT_TRUE(loadAndWait(""));
  }
  stop = true;
  // Joined before the locals it refers to go away, and before the count is read.
  reader.join();
  EXPECT_GT(reads.load(), 0);
}

// ---------------------------------------------------------------- LAN discovery

class FoundOnLan : public LanDeviceDiscoverer {
 public:
  // Acts as a discoverer that finds one gateway with one storage device. The report is made from a
  // task handed to the environment, not from within start().
  void start(Report report) override {
    auto self = shared_from_this();  // alive while it "searches"
    GlobalEnv::getInstance()->execute([self, report] {
      auto gc = std::make_shared<GatewayClient>();
      // The largest uint32_t, 4294967295, which none of the scenario's records use. The test looks
      // up both records under this value.
      gc->id = static_cast<uint32_t>(-1);
      gc->status = "CONNECTED";
      gc->connected = true;
      gc->forwardAddress = "127.0.0.1";
      gc->forwardPort = 15700;
      gc->localForward = true;
      gc->foundOnLan = true;
      gc->mac = "02:00:00:00:aa:01";
      gc->setVersion("3.4");
      auto device = LanDeviceRegistry::instance().Create("nas", gc);
      device->id = static_cast<uint32_t>(-1);
      device->local = true;
      device->name = "Brennock";
      device->mac = "02:00:00:00:aa:02";
      report(device, gc);
    });
  }
};

class Throwing : public LanDeviceDiscoverer {
 public:
  // Fails straight from start(), so the caller has to catch it for the other discoverers to get
  // their turn.
  void start(Report) override { throw std::runtime_error("no network"); }
};

// Three discoverers are named: one that throws, one that finds a device and one without a factory
// entry. The first and the last must not keep the second from reporting, nor stop the loop.
TEST_F(ConfigServiceTest, LanDiscovererReportsADevice) {
  // Static, so the factory entries stay in place after the test body ends.
  static papa::registra<LanDeviceDiscoverer, Throwing, std::string, 0> throwing("test-throwing");
  static papa::registra<LanDeviceDiscoverer, FoundOnLan, std::string, 0> found("test-found");
  env_->registerLanDeviceDiscoverer("test-throwing");
  env_->registerLanDeviceDiscoverer("test-found");
  env_->registerLanDeviceDiscoverer("test-not-registered");
  ASSERT_TRUE(loadAndWait("nas"));

  // From the loop thread itself: nothing thrown may end it.
  onLoop([this] {
    config_->startLanDiscovery();
    return 0;
  });
  // The first ready came from the load, the second announces the device found on the LAN.
  ASSERT_TRUE(waitFor("ready", 2));
  auto gc = config_->getGatewayClient(static_cast<uint32_t>(-1));
  ASSERT_TRUE(gc);
  EXPECT_TRUE(gc->foundOnLan);
  auto device = config_->getLanDevice(static_cast<uint32_t>(-1));
  ASSERT_TRUE(device);
  EXPECT_TRUE(device->local);
  EXPECT_EQ(device->gatewayClient, gc);

  // The same device found again is ignored; a reload keeps the LAN records.
  config_->startLanDiscovery();
  ASSERT_TRUE(loadAndWait("nas"));
  // Three in all: first load, first discovery and reload. The repeated find adds none.
  EXPECT_EQ(log_->count("ready"), 3u);
  EXPECT_EQ(config_->getGatewayClient(static_cast<uint32_t>(-1)), gc);
  EXPECT_EQ(config_->getLanDevice(static_cast<uint32_t>(-1)), device);
  EXPECT_EQ(onLoop([] { return 7; }), 7);  // the loop still runs
}

}  // namespace
