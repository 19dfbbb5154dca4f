// Which devices have exactly one disk, learnt from their root listings
// through the real storage client and its local servers.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "MainLoop.h"
#include "NetworkThread.h"
#include "NotificationCenter.h"
#include "client/stel.h"
#include "nas-app/Common.h"
#include "nas/client/stel_recorder.h"
#include "support/homenet.h"
#include "support/nas_device.h"
#include "support/peer_process.h"
#include "tunnel/TunnelTiming.h"

namespace {

constexpr double kPatienceSeconds = 30;

std::string gateway(int id) {
  return "{\"gatewayClientId\": " + std::to_string(id) +
         ", \"status\": \"CONNECTED\", \"version\": \"2.9\", \"mac\": \"02:00:00:00:00:0" + std::to_string(id) +
         "\", \"_forward\": \"public\"}";
}

std::string device(int gw) {
  const std::string id = std::to_string(gw * 10);
  return "{\"_gateway\": " + std::to_string(gw) + ", \"lanDeviceId\": " + id + ", \"mac\": \"02:00:00:00:01:" + id +
         "\", \"name\": \"N" + id + "\", \"deviceDesc\": {\"classDevice\": \"nas\"}}";
}

class CommonRootListingTest : public ::testing::Test {
 protected:
  static constexpr int kDevices = 6;

  void SetUp() override {
    TunnelTiming::setScaleForTesting(0.02f);
    std::string gateways, devices;
    for (int g = 1; g <= kDevices; ++g) {
      gateways += (g > 1 ? ", " : "") + gateway(g);
      devices += (g > 1 ? ", " : "") + device(g);
    }
    const std::string scenario =
        "{\"account\": {\"email\": \"owner@example.org\", \"sessions\": [], \"login\": {\"username\": "
        "\"owner@example.org\", \"password\": \"secret\", \"sessionId\": \"S\", \"rememberMeCookie\": \"C\"}},"
        "\"gateways\": [" + gateways + "], \"devices\": [" + devices + "]}";
    ASSERT_TRUE(net_.startWithText(scenario)) << net_.output();
    StelRecorder::instance().clear();
    stelInit();
    stelSetServerUrl(net_.serviceBaseUrl().c_str());
    stelSetCacheDirectories(scratch_.path().c_str(), (scratch_.path() + "/cache.db").c_str());
    stelStart();
    stelSetLanDeviceActiveCallback(&StelRecorder::onState);
    stelLogin("owner@example.org", "secret", 0, &StelRecorder::onLogin);

    Common::Environment env;
    env.center = center_;
    common_ = std::make_shared<Common>(env);
    center_->observeUnowned(kLanDeviceRootInfoChanged, nullptr, [this](const platform::Notification&) { ++posted_; });
  }

  void TearDown() override {
    stelStop();
    stelTerminate();
    platform::NetworkThread::stopShared();
    net_.stop();
    TunnelTiming::setScaleForTesting(1.0f);
  }

  bool waitForActive(int id) {
    return StelRecorder::instance().waitFor([&](const std::vector<StelEvent>& all) {
      for (const auto& e : all)
        if (e.kind == "state" && e.status == 1 && e.id == id) return true;
      return false;
    });
  }

  testsupport::NasDevice nas(int id) const { return testsupport::NasDevice(net_, static_cast<uint32_t>(id)); }

  bool cannedRoot(int id, const std::string& body) const {
    testsupport::NasDeviceKnobs knobs;
    knobs.replies["/"] = testsupport::NasDeviceReply{200, body};
    return nas(id).setKnobs(knobs);
  }

  testsupport::TempDir scratch_;
  testsupport::HomeNet net_;
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create();
  std::shared_ptr<platform::NotificationCenter> center_ = platform::NotificationCenter::create();
  std::shared_ptr<Common> common_;
  int posted_ = 0;
};

TEST_F(CommonRootListingTest, OnlyADeviceWithOneVisibleDiskIsKept) {
  ASSERT_TRUE(nas(10).putFile("/Disk1/hello.txt", "one disk"));
  ASSERT_TRUE(nas(20).putFile("/DiskA/a.txt", "a") && nas(20).putFile("/DiskB/b.txt", "b"));
  ASSERT_TRUE(cannedRoot(30, "{\"entries\": [{\"n\": \"disk3\", \"l\": \"\", \"t\": 6}]}"));
  ASSERT_TRUE(cannedRoot(40, "{\"entries\": [{\"n\": \".hidden\", \"l\": \"H\", \"t\": 6}]}"));
  ASSERT_TRUE(cannedRoot(50, "{\"entries\": [{\"n\": \"My Disk\", \"l\": \"Holidays\", \"t\": 6}]}"));
  ASSERT_TRUE(cannedRoot(60, "not json"));
  for (int id = 10; id <= 60; id += 10) ASSERT_TRUE(waitForActive(id)) << id << net_.output();

  struct Case {
    int id;
    int state;  // as the application last heard it
    bool kept;
    Common::SingleDisk disk;
  };
  const Case cases[] = {
      {10, 1, true, {"Disk1", "Disk1"}},      // a real disk, labelled with its name
      {20, 1, false, {}},                     // two disks
      {30, 1, true, {"disk3", "disk3"}},      // empty label: the name
      {40, 1, false, {}},                     // its one entry is hidden
      {50, 1, true, {"My Disk", "Holidays"}},
      {60, 1, false, {}},                     // no reply
      {10, 0, false, {}},                     // not active: nothing asked
      {99, 1, false, {}},                     // unknown to the client
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    SCOPED_TRACE(c.state);
    // What an earlier listing left is replaced.
    common_->ldId2SingleDisk[c.id] = {"stale", "stale"};
    common_->ldId2State[c.id] = c.state;
    const int before = posted_;
    common_->getRootDirectoryListForDeviceId(c.id);
    ASSERT_TRUE(loop_->runUntil([&] { return posted_ > before; }, kPatienceSeconds));
    loop_->runPending();
    EXPECT_EQ(posted_, before + 1);
    auto it = common_->ldId2SingleDisk.find(c.id);
    ASSERT_EQ(it != common_->ldId2SingleDisk.end(), c.kept);
    if (c.kept) {
      EXPECT_EQ(it->second.name, c.disk.name);
      EXPECT_EQ(it->second.label, c.disk.label);
    }
  }
}

}  // namespace
