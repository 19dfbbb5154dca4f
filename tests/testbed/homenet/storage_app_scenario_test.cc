// The storage application's scenario (scenarios/storage-app.json) as its
// tests meet it: the login, the device list with a device reached by
// forward, one only by relay, one off line and one another user shares, the
// devices' disks, the version file, and the activation code whose device
// joins the list and answers like the others.
#include <gtest/gtest.h>
#include <json/json.h>

#include <map>
#include <set>
#include <string>

#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/peer_process.h"

using testsupport::HomeNet;
using testsupport::TempDir;

namespace {

class StorageAppScenarioTest : public ::testing::Test {
 protected:
  // The session is the login's: none is valid before.
  void SetUp() override {
    ASSERT_TRUE(net_.startWithFile(HomeNet::scenarioFile("storage-app"))) << net_.output();
    ASSERT_EQ(service("/kv/ld")["status"].asString(), "NOTLOGGEDIN");
    Json::Value login = json({"-X", "POST", "-H", "content-type: application/json", "--data",
                              R"({"username":"user@example.org","password":"secret","rememberMe":true})",
                              net_.serviceBaseUrl() + "/kv/user/authenticate"});
    ASSERT_EQ(login["status"].asString(), "OK");
    ASSERT_EQ(login["sessionId"].asString(), "SESSION-USER");
    ASSERT_EQ(login["rememberMeCookie"].asString(), "COOKIE-USER");
  }

  // curl's answer parsed as JSON; null when it is none.
  Json::Value json(const std::vector<std::string>& args) {
    std::string out;
    Json::Value value;
    if (testsupport::runCurl(dir_, args, &out) != 0 || !Json::Reader().parse(out, value)) return Json::Value();
    return value;
  }
  Json::Value service(const std::string& path) {
    return json({"-H", "Cookie: JSESSIONID=SESSION-USER", net_.serviceBaseUrl() + path});
  }
  // The disks a storage device lists at "/".
  std::set<std::string> disks(uint32_t id) {
    std::set<std::string> names;
    const Json::Value listing = json({"http://127.0.0.1:" + std::to_string(net_.device(id).port) + "/"});
    for (const Json::Value& e : listing["entries"])
      if (e["t"].asInt() == 6) names.insert(e["n"].asString());
    return names;
  }
  std::map<uint32_t, Json::Value> devices() {
    std::map<uint32_t, Json::Value> byId;
    const Json::Value list = service("/kv/ld?class=nas");
    for (const Json::Value& d : list["devices"]) byId[d["lanDeviceId"].asUInt()] = d;
    return byId;
  }

  HomeNet net_;
  TempDir dir_;
};

TEST_F(StorageAppScenarioTest, AccountDevicesAndTheirReach) {
  std::map<uint32_t, Json::Value> listed = devices();
  ASSERT_EQ(listed.size(), 4u);
  struct Case {
    uint32_t device;
    std::string gatewayStatus;
    bool forward;  // answered with its public forward
    std::set<std::string> disks;
  };
  const Case cases[] = {
      {10, "CONNECTED", true, {"Disk1"}},
      {20, "CONNECTED", false, {"Disk1", "Disk2"}},
      {30, "OFFLINE", false, {}},
      {40, "CONNECTED", true, {"Disk1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.device);
    const Json::Value& d = listed[c.device];
    const Json::Value& g = d["gatewayClient"];
    EXPECT_EQ(g["status"].asString(), c.gatewayStatus);
    EXPECT_EQ(g.isMember("upnpPort"), c.forward);
    EXPECT_EQ(d["shared"].asBool(), c.device == 40);
    if (c.gatewayStatus == "OFFLINE") {
      EXPECT_EQ(net_.gateway(g["gatewayClientId"].asUInt()).id, 0u) << "an off-line gateway runs no program";
      continue;
    }
    EXPECT_EQ(g["upnpPort"].asInt(), c.forward ? net_.gateway(g["gatewayClientId"].asUInt()).publicPort : 0);
    EXPECT_EQ(d["port"].asInt(), net_.device(c.device).port);
    EXPECT_EQ(disks(c.device), c.disks);
  }
  EXPECT_EQ(listed[40]["ownerEmail"].asString(), "friend@example.org");
  EXPECT_EQ(listed[40].toStyledString().find("_sharedWith"), std::string::npos);

  // The relay reaches the gateway without a forward, not the off-line one.
  std::string out;
  const std::string relay = "http://127.0.0.1:" + std::to_string(net_.relay().plain) + "/Disk2/";
  testsupport::runCurl(dir_, {"-o", "/dev/null", "-w", "%{http_code}", "-H", "Cookie: GC_ID=2, LD_ID=20", relay},
                       &out);
  EXPECT_EQ(out, "200");
  testsupport::runCurl(dir_, {"-o", "/dev/null", "-w", "%{http_code}", "-H", "Cookie: GC_ID=3, LD_ID=30", relay},
                       &out);
  EXPECT_EQ(out, "502");

  Json::Value version = json({net_.serviceBaseUrl() + "/../files/StelvaneVersion.json?v=1765670400"});
  EXPECT_EQ(version["mobile"]["ios"]["version"].asString(), "1.9.14");
}

TEST_F(StorageAppScenarioTest, ActivationCodesInTheApplicationsFormsAndTheDeviceOneAdds) {
  for (const char* code : {"02-00-00-00-09-90", "020000000990", "02:00:00:00:09:90"}) {
    SCOPED_TRACE(code);
    Json::Value reply = service(std::string("/kv/ld/activate?code=") + code);
    EXPECT_EQ(reply["status"].asString(), "SUCCESS");
    EXPECT_EQ(reply["cameraActivationStatus"].asString(), "OK");
  }
  EXPECT_EQ(service("/kv/ld/activate?code=WXYZ-2345-6789")["status"].asString(), "ALREADYACTIVATED");
  EXPECT_EQ(devices().count(50), 0u);
  EXPECT_EQ(service("/kv/ld/activate?code=ABCD-EFGH-2345")["cameraActivationStatus"].asString(), "OK");
  std::map<uint32_t, Json::Value> listed = devices();
  ASSERT_EQ(listed.count(50), 1u);
  EXPECT_EQ(listed[50]["name"].asString(), "New storage");
  EXPECT_EQ(listed[50]["port"].asInt(), net_.device(50).port);
  EXPECT_EQ(listed[50]["gatewayClient"]["upnpPort"].asInt(), net_.gateway(5).publicPort);
  EXPECT_EQ(disks(50), std::set<std::string>({"Disk1"}));
  // Its gateway passes requests on to it, as for the listed devices.
  std::string out;
  const std::string verify = "https://127.0.0.1:" + std::to_string(net_.gateway(5).publicPort) + "/Disk1/";
  testsupport::runCurl(dir_, {"-k", "-o", "/dev/null", "-w", "%{http_code}", "-H", "Cookie: GC_ID=5, LD_ID=50", verify},
                       &out);
  EXPECT_EQ(out, "200");
}

}  // namespace
