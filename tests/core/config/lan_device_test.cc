#include "core/config/LanDevice.h"

#include <gtest/gtest.h>

#include <chrono>

#include "core/config/JsonRead.h"
#include "core/registry/exception.h"
#include "test_devices.h"

namespace {

using testdevices::NasDevice;

Json::Value json(const std::string& text) {
  Json::Value v;
  EXPECT_TRUE(jsonread::parse(text, &v)) << text;
  return v;
}

TEST(LanDeviceTest, ConstructorLeavesParsedDefaultsEmpty) {
  auto gc = std::make_shared<GatewayClient>();
  NasDevice d(gc);
  EXPECT_EQ(d.id, 0u);
  EXPECT_EQ(d.gatewayClient, gc);
  EXPECT_TRUE(d.connCheckUrl.empty());
  EXPECT_TRUE(d.user.empty());
  EXPECT_TRUE(d.pass.empty());
  EXPECT_FALSE(d.shared);
  EXPECT_FALSE(d.local);
  EXPECT_FALSE(d.updateCache());
  EXPECT_TRUE(d.canReportConnectivityError());
}

TEST(LanDeviceTest, MinimalRecordGetsDefaults) {
  NasDevice d(std::make_shared<GatewayClient>());
  EXPECT_TRUE(d.parseJson(json(R"({"lanDeviceId":7,"port":80})")));
  EXPECT_EQ(d.id, 7u);
  EXPECT_EQ(d.port, 80u);
  EXPECT_EQ(d.user, "vorin");
  EXPECT_EQ(d.pass, "vorin");
  EXPECT_EQ(d.connCheckUrl, "/cgi-bin/system.cgi?action=get");
  EXPECT_FALSE(d.shared);
  EXPECT_TRUE(d.ipAddress.empty());
  EXPECT_TRUE(d.name.empty());
  EXPECT_TRUE(d.ownerEmail.empty());
  EXPECT_TRUE(d.mac.empty());
  EXPECT_TRUE(d.make.empty());
  EXPECT_TRUE(d.viewerUser.empty());
}

TEST(LanDeviceTest, FullRecord) {
  NasDevice d(std::make_shared<GatewayClient>());
  EXPECT_TRUE(d.parseJson(json(R"({"lanDeviceId":10,"ipAddress":"192.168.1.20","port":8080,"name":"n",
      "shared":true,"ownerEmail":"o@x","mac":"m","user":"u","pass":"p","connCheckUrl":"/c",
      "deviceDesc":{"classDevice":"nas","make":"Storwell"},
      "lanDeviceParams":[{"name":"viewer_user","value":"vu"},{"name":"viewer_pass","value":"vp"},
                         {"name":"other","value":"x"},{"name":"viewer_user","value":"later"}]})")));
  EXPECT_EQ(d.ipAddress, "192.168.1.20");
  EXPECT_EQ(d.port, 8080u);
  EXPECT_EQ(d.name, "n");
  EXPECT_TRUE(d.shared);
  EXPECT_EQ(d.ownerEmail, "o@x");
  EXPECT_EQ(d.mac, "m");
  EXPECT_EQ(d.user, "u");
  EXPECT_EQ(d.pass, "p");
  EXPECT_EQ(d.connCheckUrl, "/c");
  EXPECT_EQ(d.make, "Storwell");
  EXPECT_EQ(d.viewerUser, "later");
  EXPECT_EQ(d.viewerPass, "vp");
}

TEST(LanDeviceTest, ParamsAsObjectAreIgnored) {
  NasDevice d(std::make_shared<GatewayClient>());
  EXPECT_TRUE(d.parseJson(json(R"({"lanDeviceParams":{"viewer_user":"x"}})")));
  EXPECT_TRUE(d.viewerUser.empty());
}

TEST(LanDeviceTest, BadIdOrPortIsReported) {
  const char* bad[] = {R"({"lanDeviceId":-1})",       R"({"lanDeviceId":"7"})",  R"({"lanDeviceId":4294967296})",
                       R"({"lanDeviceId":1.5})",      R"({"port":-80})",         R"({"port":[80]})",
                       R"({"port":{"a":1}})"};
  for (const char* text : bad) {
    NasDevice d(std::make_shared<GatewayClient>());
    EXPECT_FALSE(d.parseJson(json(text))) << text;
  }
  NasDevice d(std::make_shared<GatewayClient>());
  EXPECT_TRUE(d.parseJson(json(R"({"lanDeviceId":4294967295,"port":0,"shared":"yes","name":5})")));
  EXPECT_EQ(d.id, 4294967295u);
  EXPECT_FALSE(d.shared);
  EXPECT_TRUE(d.name.empty());
}

TEST(LanDeviceTest, ParseOfANonObjectGivesDefaults) {
  NasDevice d(std::make_shared<GatewayClient>());
  EXPECT_TRUE(d.parseJson(json("[1,2]")));
  EXPECT_EQ(d.user, "vorin");
}

TEST(LanDeviceTest, DiffersFrom) {
  auto gc = std::make_shared<GatewayClient>();
  auto record = json(R"({"lanDeviceId":3,"port":80,"mac":"m"})");
  NasDevice a(gc), b(gc), other(std::make_shared<GatewayClient>());
  testdevices::CameraDevice cam(gc);
  a.parseJson(record);
  b.parseJson(record);
  other.parseJson(record);
  cam.parseJson(record);
  EXPECT_FALSE(a.differsFrom(b));
  b.setUpdateCache(true);
  b.markConnectivityErrorReported();
  EXPECT_FALSE(a.differsFrom(b));
  EXPECT_TRUE(a.differsFrom(other));  // another gateway record, equal contents
  EXPECT_TRUE(a.differsFrom(cam));
  b.local = true;
  EXPECT_TRUE(a.differsFrom(b));
}

TEST(LanDeviceTest, RegistriesMakeTheRegisteredClasses) {
  testdevices::registerAll();
  auto gc = std::make_shared<GatewayClient>();
  EXPECT_EQ(LanDeviceRegistry::instance().Create("nas", gc)->getDeviceClass(), "nas");
  EXPECT_THROW(LanDeviceRegistry::instance().Create("generic", gc), papa::unregistered_creator);
  auto cam = LanDeviceRecordRegistry::instance().Create("camera", "camera", gc, json(R"({"lanDeviceId":5})"));
  EXPECT_EQ(cam->getDeviceClass(), "camera");
  EXPECT_EQ(cam->id, 5u);
  EXPECT_EQ(cam->user, "vorin");
}

TEST(LanDeviceTest, ConnectivityErrorSpacingOnTheMonotonicClock) {
  auto t0 = LanDevice::Clock::now();
  auto now = t0;
  LanDevice::setClockForTesting([&now] { return now; });
  NasDevice d(std::make_shared<GatewayClient>());
  EXPECT_TRUE(d.canReportConnectivityError());
  d.markConnectivityErrorReported();
  now = t0 + std::chrono::seconds(10);
  EXPECT_FALSE(d.canReportConnectivityError());
  now = t0 + std::chrono::milliseconds(30999);
  EXPECT_FALSE(d.canReportConnectivityError());
  now = t0 + std::chrono::seconds(31);
  EXPECT_TRUE(d.canReportConnectivityError());
  LanDevice::setClockForTesting(nullptr);
}

}  // namespace
