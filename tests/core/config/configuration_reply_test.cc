// The configuration's reading of account replies, fed directly (no
// service): records, keeping and replacing, removals, type tolerance.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/config/ConfigurationImpl.h"
#include "test_devices.h"

namespace {

// Feeds reply texts straight into handleAccountReply() and checks both the record maps and the
// signals that come out. Small helpers assemble the JSON from nested pieces: gw() inside dev(),
// and a list of those inside reply(). The recorder turns each signal into a short text in the
// order raised. Tests read that list right after the call with no wait or lock, so they depend on
// signals being raised before the call returns. Many tests apply a first reply, keep pointers to
// its records, then apply a second and compare pointers to tell a kept record from a replaced one.
struct Recorder {
  std::vector<std::string> events;
  void attach(ConfigurationImpl& c) {
    c.getConfigurationReadySignal().connect([this](bool ok) { events.push_back(ok ? "ready" : "ready(false)"); });
    c.getGatewayClientRemovedSignal().connect(
        [this](uint32_t id) { events.push_back("removed " + std::to_string(id)); });
    c.getLanDeviceAddedSignal().connect(
        [this](std::shared_ptr<LanDevice> d) { events.push_back("added " + std::to_string(d->id)); });
  }
};

// A bare member without enclosing braces, meant to be spliced into the object that reply() builds.
const char kIce[] =
    R"("iceParameters":{"params":{"stunAddress":"stun.example","stunPort":3478,"turnAddress":"turn.example",
       "turnPort":3479,"turnUsername":"tu","turnPassword":"tp","relayIp":"relay.example","relayPort":1443,
       "relayPortTLS":1444}})";

// Takes the array's elements already joined by commas, so an empty argument gives a valid reply
// with no devices.
std::string reply(const std::string& devices) {
  return std::string(R"({"status":"SUCCESS","logConf":{"x":1},)") + kIce + R"(,"devices":[)" + devices + "]}";
}

// The extra text lands right after the mac value and must therefore begin with its own comma. The
// mac ends in the id, so different ids never share one; the test of a moved gateway writes its
// JSON by hand for that reason.
std::string gw(int id, const std::string& extra = "") {
  return R"("gatewayClient":{"gatewayClientId":)" + std::to_string(id) +
         R"(,"status":"CONNECTED","version":"3.4","mac":"02:00:00:00:00:)" + std::to_string(id) + "\"" + extra + "}";
}

// Each device element embeds its whole gateway, so two devices behind one gateway repeat it.
// dev(10, 1) gives device 10 with mac "aa:10" on gateway 1.
std::string dev(int id, int gwId, const std::string& cls = "nas", const std::string& gwExtra = "") {
  return "{" + gw(gwId, gwExtra) + R"(,"lanDeviceId":)" + std::to_string(id) +
         R"(,"port":80,"mac":"aa:)" + std::to_string(id) + R"(","deviceDesc":{"classDevice":")" + cls + "\"}}";
}

class ConfigurationReplyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Must precede the first reply: devices are made through the class registry, and one whose
    // class is not registered is skipped.
    testdevices::registerAll();
    config_ = std::make_shared<ConfigurationImpl>("http://127.0.0.1:1/app");
    rec_.attach(*config_);
  }
  std::shared_ptr<ConfigurationImpl> config_;
  Recorder rec_;
};

TEST_F(ConfigurationReplyTest, ReadsGatewaysDevicesAndIceParameters) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1) + "," + dev(11, 1, "camera") + "," + dev(20, 2))));
  // One "ready" for the whole reply, and no "added" for the three devices, since no gateway has
  // its tunnel up yet.
  EXPECT_EQ(rec_.events, std::vector<std::string>{"ready"});
  auto gcs = config_->getGatewayClients();
  ASSERT_EQ(gcs.size(), 2u);
  auto g1 = gcs.at(1);
  // The reply states the ICE values once, outside the devices; the gateway record still has to
  // carry them.
  EXPECT_EQ(g1->stunAddress, "stun.example");
  EXPECT_EQ(g1->stunPort, 3478);
  EXPECT_EQ(g1->turnAddress, "turn.example");
  EXPECT_EQ(g1->turnPort, 3479);
  EXPECT_EQ(g1->turnUsername, "tu");
  EXPECT_EQ(g1->turnPassword, "tp");
  EXPECT_EQ(g1->relayIp, "relay.example");
  EXPECT_EQ(g1->relayPort, 1443);
  EXPECT_EQ(g1->relayPortTLS, 1444);
  EXPECT_TRUE(g1->connected);
  EXPECT_TRUE(g1->atLeastVersion3);
  EXPECT_EQ(g1->mac, "02:00:00:00:00:1");
  ASSERT_EQ(g1->lanDevices.size(), 2u);
  auto devices = config_->getLanDevices();
  ASSERT_EQ(devices.size(), 3u);
  EXPECT_EQ(devices.at(10)->getDeviceClass(), "nas");
  EXPECT_EQ(devices.at(11)->getDeviceClass(), "camera");
  // Compares pointers: both elements brought their own copy of gateway 1, yet they must share a
  // single record.
  EXPECT_EQ(devices.at(10)->gatewayClient, g1);  // two devices, one record
  EXPECT_EQ(devices.at(11)->gatewayClient, g1);
  EXPECT_TRUE(devices.at(10)->updateCache());
}

TEST_F(ConfigurationReplyTest, ClassFromDeviceDescOrCamera) {
  // With no deviceDesc at all the class falls back to camera. An empty deviceDesc, tried last in
  // this test, leads to "generic" instead.
  ASSERT_TRUE(config_->handleAccountReply(reply("{" + gw(1) + R"(,"lanDeviceId":5})")));
  EXPECT_EQ(config_->getLanDevice(5)->getDeviceClass(), "camera");
  // A class nobody registered, and no "generic": the device is skipped, the rest applied.
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(6, 1, "toaster") + "," + dev(7, 1))));
  EXPECT_FALSE(config_->getLanDevice(6));
  EXPECT_TRUE(config_->getLanDevice(7));
  ASSERT_TRUE(config_->handleAccountReply(reply("{" + gw(1) + R"(,"lanDeviceId":8,"deviceDesc":{}},)" + dev(7, 1))));
  EXPECT_FALSE(config_->getLanDevice(8));  // "generic" is not registered
}

TEST_F(ConfigurationReplyTest, StatusChangeKeepsRecordsForwardChangeReplaces) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1))));
  auto g1 = config_->getGatewayClient(1);
  auto d10 = config_->getLanDevice(10);
  // This flag and the next are set by hand to values a new record would not have, so they survive
  // only if the reply keeps the same objects.
  d10->setUpdateCache(false);
  g1->tunnelConnected = true;

  // Differs from the first reply in the gateway's status alone.
  ASSERT_TRUE(config_->handleAccountReply(reply("{" +
                                                std::string(R"("gatewayClient":{"gatewayClientId":1,"status":"OFFLINE",
                                                   "version":"3.4","mac":"02:00:00:00:00:1"})") +
                                                R"(,"lanDeviceId":10,"port":80,"mac":"aa:10","deviceDesc":{"classDevice":"nas"}})")));
  EXPECT_EQ(config_->getGatewayClient(1), g1);
  EXPECT_EQ(config_->getLanDevice(10), d10);
  EXPECT_FALSE(d10->updateCache());
  // The flag is updated inside the kept record, so holders of the old pointer see the gateway go
  // off line.
  EXPECT_FALSE(g1->connected);
  EXPECT_EQ(g1->status, "CONNECTED");  // the held record keeps its text
  EXPECT_TRUE(g1->tunnelConnected);

  // A public address and port change how the gateway is reached, so its record is replaced and the
  // tunnel flag starts again at false.
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1, "nas", R"(,"publicIpAddress":"203.0.113.1","upnpPort":81)"))));
  auto g1b = config_->getGatewayClient(1);
  EXPECT_NE(g1b, g1);
  EXPECT_EQ(g1b->forwardPort, 81);
  EXPECT_FALSE(g1b->tunnelConnected);
  auto d10b = config_->getLanDevice(10);
  // The device's own data did not change, but its record is replaced along with the gateway's, and
  // the new one points to the new gateway.
  EXPECT_NE(d10b, d10);
  EXPECT_TRUE(d10b->updateCache());
  EXPECT_EQ(d10b->gatewayClient, g1b);
}

TEST_F(ConfigurationReplyTest, DeviceAddedOnlyWhileTheTunnelIsUp) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1))));
  // Stands in for a working tunnel, the condition under which a new device is announced.
  config_->getGatewayClient(1)->tunnelConnected = true;
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1) + "," + dev(11, 1))));
  // The first "ready" is from the initial load. In the second reply only device 11 is new, so 10
  // is not announced, and "added" comes before "ready".
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"ready", "added 11", "ready"}));
}

TEST_F(ConfigurationReplyTest, GatewayUnderNewIdWithSameMacIsRemovedBeforeReady) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1))));
  rec_.events.clear();
  // Gateway 9 carries the mac of gateway 1, which marks it as the same box under another id. The
  // device keeps its id and mac.
  std::string moved = "{" + std::string(R"("gatewayClient":{"gatewayClientId":9,"status":"CONNECTED",
      "version":"3.4","mac":"02:00:00:00:00:1"},"lanDeviceId":10,"port":80,"mac":"aa:10",
      "deviceDesc":{"classDevice":"nas"}})");
  ASSERT_TRUE(config_->handleAccountReply(reply(moved)));
  // The removal has to come first, so that a listener acting on "ready" no longer deals with the
  // old id.
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"removed 1", "ready"}));
  EXPECT_FALSE(config_->getGatewayClient(1));
  EXPECT_EQ(config_->getLanDevice(10)->gatewayClient, config_->getGatewayClient(9));
}

TEST_F(ConfigurationReplyTest, MacLessGatewaysAndDevicesAllSurvive) {
  auto macless = [](int gwId, int devId) {
    return R"({"gatewayClient":{"gatewayClientId":)" + std::to_string(gwId) +
           R"(,"status":"CONNECTED","version":"3.0"},"lanDeviceId":)" + std::to_string(devId) +
           R"(,"port":80,"deviceDesc":{"classDevice":"nas"}})";
  };
  ASSERT_TRUE(config_->handleAccountReply(reply(macless(1, 10) + "," + macless(2, 20))));
  // Two missing macs must not count as equal. If they did, gateway 3 would look like 1 or 2 under
  // a new id and push it out.
  ASSERT_TRUE(config_->handleAccountReply(reply(macless(1, 10) + "," + macless(2, 20) + "," + macless(3, 30))));
  EXPECT_EQ(config_->getGatewayClients().size(), 3u);
  EXPECT_EQ(config_->getLanDevices().size(), 3u);
  // rfind with position 0 tests for a prefix: it returns npos unless the text starts with
  // "removed".
  for (const auto& e : rec_.events) EXPECT_EQ(e.rfind("removed", 0), std::string::npos) << e;
}

TEST_F(ConfigurationReplyTest, EmptyDevicesRemoveAllButLanRecords) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1) + "," + dev(20, 2))));
  auto g1 = config_->getGatewayClient(1);
  auto lanGc = std::make_shared<GatewayClient>();
  // Wraps to 4294967295, far from the small ids used for account gateways here.
  lanGc->id = static_cast<uint32_t>(-1);
  // Together with the device's local flag this marks records found on the network, which an
  // account reply must not remove although it never lists them.
  lanGc->foundOnLan = true;
  lanGc->mac = "lan-gw";
  auto lanDev = std::make_shared<testdevices::NasDevice>(lanGc);
  lanDev->id = 99;
  lanDev->local = true;
  lanDev->mac = "lan-dev";
  config_->onLanDeviceDiscovered(lanDev, lanGc);
  // Joining a discovered device raises "ready" as well; clearing leaves only the signals of the
  // empty reply.
  rec_.events.clear();
  ASSERT_TRUE(config_->handleAccountReply(reply("")));
  // Both account gateways are reported in id order, and the one found on the network is not among
  // them.
  EXPECT_EQ(rec_.events, (std::vector<std::string>{"removed 1", "removed 2", "ready"}));
  EXPECT_EQ(config_->getGatewayClients().size(), 1u);
  EXPECT_EQ(config_->getLanDevices().size(), 1u);
  EXPECT_TRUE(config_->getLanDevice(99));
}

TEST_F(ConfigurationReplyTest, DeviceThatLeftAlsoLeavesItsGateway) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1) + "," + dev(11, 1))));
  auto g1 = config_->getGatewayClient(1);
  ASSERT_EQ(g1->lanDevices.size(), 2u);
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1))));
  EXPECT_EQ(config_->getGatewayClient(1), g1);
  // Seen through the pointer taken earlier: the gateway record is kept and device 11 is taken out
  // of its own map too, so the two views of the devices stay in step.
  EXPECT_EQ(g1->lanDevices.size(), 1u);
  EXPECT_EQ(g1->lanDevices.count(11), 0u);
  EXPECT_FALSE(config_->getLanDevice(11));
}

TEST_F(ConfigurationReplyTest, WrongShapesGiveReadyFalseAndChangeNothing) {
  // Gives the configuration something to lose, so that an unwanted change can be noticed.
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1))));
  // The rows go from unreadable text and a wrong root to a missing or failed status, then members
  // of the wrong type, and last a valid object followed by extra text. Several have an empty
  // device list that would be accepted in a good reply.
  const std::string bad[] = {
      "not json",
      "",
      "[1,2]",
      R"({"status":"FAILED","devices":[]})",
      R"({"devices":[]})",
      R"({"status":"SUCCESS","devices":{"a":1}})",
      R"({"status":"SUCCESS","devices":"x"})",
      R"({"status":"SUCCESS","iceParameters":[1],"devices":[]})",
      R"({"status":"SUCCESS","iceParameters":{"params":5},"devices":[]})",
      R"({"status":"SUCCESS","devices":[]} trailing)",
  };
  for (const auto& body : bad) {
    rec_.events.clear();
    EXPECT_FALSE(config_->handleAccountReply(body)) << body;
    EXPECT_EQ(rec_.events, std::vector<std::string>{"ready(false)"}) << body;
    // Had one of the replies with an empty list been applied, device 10 would be gone, as the test
    // of empty devices shows.
    EXPECT_TRUE(config_->getLanDevice(10)) << body;
  }
}

TEST_F(ConfigurationReplyTest, BadElementsAreSkipped) {
  // First come elements that are no objects or have no usable gateway, then gateway ids given as
  // text, negative or zero. After these, devices on the good gateway 4 fail through a text id, a
  // negative port and a port that is an object. Only the last element, device 43, is sound.
  std::string elements = std::string(R"(5,"x",null,{},{"gatewayClient":[1]},)") +
                         R"({"gatewayClient":{"gatewayClientId":"3"},"lanDeviceId":30},)" +
                         R"({"gatewayClient":{"gatewayClientId":-3},"lanDeviceId":31},)" +
                         R"({"gatewayClient":{"gatewayClientId":0},"lanDeviceId":32},)" + "{" + gw(4) +
                         R"(,"lanDeviceId":"40","deviceDesc":{"classDevice":"nas"}},)" + "{" + gw(4) +
                         R"(,"lanDeviceId":41,"port":-1,"deviceDesc":{"classDevice":"nas"}},)" + "{" + gw(4) +
                         R"(,"lanDeviceId":42,"port":{"a":1},"deviceDesc":{"classDevice":"nas"}},)" + dev(43, 4);
  ASSERT_TRUE(config_->handleAccountReply(reply(elements)));
  auto devices = config_->getLanDevices();
  ASSERT_EQ(devices.size(), 1u);
  EXPECT_EQ(devices.begin()->first, 43u);
  // Only gateway 4 remains; the ids 3, -3 and 0 left no record behind.
  EXPECT_EQ(config_->getGatewayClients().size(), 1u);
}

TEST_F(ConfigurationReplyTest, DiscoveredDevicesJoinUnlessTheirMacIsKnown) {
  ASSERT_TRUE(config_->handleAccountReply(reply(dev(10, 1))));
  rec_.events.clear();
  auto gc = std::make_shared<GatewayClient>();
  gc->id = static_cast<uint32_t>(-1);
  gc->foundOnLan = true;
  auto d = std::make_shared<testdevices::NasDevice>(gc);
  d->id = static_cast<uint32_t>(-1);
  d->local = true;
  d->mac = "aa:10";  // the account's device 10
  config_->onLanDeviceDiscovered(d, gc);
  // The account already has a device with this mac, so the discovery is dropped without a signal
  // and without a second record.
  EXPECT_TRUE(rec_.events.empty());
  // The same object is offered again under an unknown mac, so the mac alone makes the difference.
  d->mac = "bb:01";
  config_->onLanDeviceDiscovered(d, gc);
  EXPECT_EQ(rec_.events, std::vector<std::string>{"ready"});
  EXPECT_EQ(config_->getGatewayClient(gc->id), gc);
  EXPECT_EQ(config_->getLanDevice(d->id), d);
  // A later gateway under a held id does not replace the held one.
  auto other = std::make_shared<GatewayClient>();
  // Id 1 is already held by the account's gateway.
  other->id = 1;
  auto d2 = std::make_shared<testdevices::NasDevice>(other);
  d2->id = 500;
  config_->onLanDeviceDiscovered(d2, other);
  EXPECT_NE(config_->getGatewayClient(1), other);
  // The device is taken in even though the gateway it came with was not.
  EXPECT_TRUE(config_->getLanDevice(500));
}

TEST(ConfigurationCameraProfileTest, DevicesComeFromTheRecordRegistry) {
  testdevices::registerAll();
  auto config = std::make_shared<ConfigurationImpl>("http://127.0.0.1:1/app", ConfigurationImpl::Profile::kCamera);
  // Device 11 has no deviceDesc and still has to come out as a camera, with the name read from its
  // element.
  ASSERT_TRUE(config->handleAccountReply(reply(dev(10, 1, "camera") + "," + "{" + gw(1) +
                                               R"(,"lanDeviceId":11,"name":"cam"})")));
  auto d = config->getLanDevice(11);
  ASSERT_TRUE(d);
  EXPECT_EQ(d->getDeviceClass(), "camera");
  EXPECT_EQ(d->name, "cam");
  // The reply names no user, so this value can only come from the record's own side, not from the
  // JSON.
  EXPECT_EQ(d->user, "vorin");
  EXPECT_EQ(config->getLanDevices().size(), 2u);
}

}  // namespace
