// LAN discovery through the plain functions: the test's process is the
// phone in a network namespace of its own, joined by a veth pair to a home
// namespace with the storage device, its gateways and an SSDP responder.
// Where namespaces cannot be made (not root) it runs on loopback: the
// search leaves through 127.0.0.1 and the gateways listen on loopback
// aliases.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <future>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nas/client/BrennockLanDeviceDiscoverer.h"
#include "nas/client/stel.h"
#include "core/runtime/GlobalEnv.h"
#include "stel_recorder.h"
#include "nas/local_search.h"
#include "support/homenet.h"
#include "support/http_probe.h"
#include "support/netns_pair.h"
#include "support/peer_process.h"
#include "support/ssdp_home.h"
#include "core/timer/LongIntervals.h"

namespace {

using testsupport::HomeGateway;
using testsupport::localSearchClosed;

const uint32_t kFirstFind = 4294967295u;  // id -1 as the gateway reads it
const uint32_t kSecondFind = 4294967294u;

class LanDiscoveryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    if (testsupport::NetnsPair::available()) {
      // Searches as a phone does, from a namespace of its own.
      testsupport::LocalSearch::restoreDefaults();
      ASSERT_TRUE(net_.create(kAddresses, &error)) << error;
      // Before any thread of the test exists: the loop and curl follow.
      ASSERT_TRUE(net_.enterPhone(&error)) << error;
      netns_ = &net_;
    } else {
      for (int i = 0; i < kAddresses; ++i) aliases_.push_back(testsupport::HomeNet::uniqueLoopbackHost());
    }
    BrennockLanDeviceDiscoverer::setWindowScaleForTesting(testsupport::LocalSearch::kFindWindowScale);
    LongIntervals::setScaleForTesting(0.02f);
    StelRecorder::instance().clear();
  }
  void TearDown() override {
    stelStop();
    stelTerminate();
    testsupport::LocalSearch::useLoopback();
    LongIntervals::setScaleForTesting(1.0f);
  }

  // A client with the recorder's callbacks (no login: the service is never
  // reached), then the local-device registration that starts a discovery.
  void startAndDiscover() {
    stelInit();
    stelSetServerUrl("http://127.0.0.1:9/app");
    stelSetCacheDirectories(scratch_.path().c_str(), (scratch_.path() + "/cache.db").c_str());
    stelStart();
    stelSetConfigurationReadyCallback(&StelRecorder::onReady);
    stelSetLanDeviceActiveCallback(&StelRecorder::onState);
    stelSetLocalDeviceAvailableCallback(&StelRecorder::onLocal);
  }

  static std::set<int> foundIds() {
    std::set<int> ids;
    for (int i = 0; i < stelGetLanDeviceCount(); ++i) {
      if (LanDeviceInfo* info = stelGetLanDeviceAtIndex(i)) {
        ids.insert(info->id);
        stelFreeLanDevice(info);
      }
    }
    return ids;
  }

  static bool waitUntil(const std::function<bool()>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!pred()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  std::string address(int i) const { return netns_ ? net_.homeAddress(i) : aliases_[i]; }
  // A responder's answer naming the i-th address.
  std::string answer(int i) const { return "{\"location\": \"http://" + address(i) + ":49152/rootDesc.xml\"}"; }

  static constexpr int kAddresses = 6;
  testsupport::TempDir scratch_;
  testsupport::NetnsPair net_;
  const testsupport::NetnsPair* netns_ = nullptr;  // null on loopback
  std::vector<std::string> aliases_;
};

TEST_F(LanDiscoveryTest, OneSearchFindsTheDeviceAndItsServerServes) {
  testsupport::SsdpHome home(netns_);
  std::string error;
  ASSERT_TRUE(home.start({{address(0), kFirstFind, ""}}, "[" + answer(0) + "]", &error)) << error;
  ASSERT_TRUE(home.putFile("/Disk1/hello.txt", "hello over the LAN"));
  startAndDiscover();
  ASSERT_TRUE(StelRecorder::instance().waitForCount("local", 1)) << home.log();
  EXPECT_EQ(home.received(139), 1) << home.log();

  LanDeviceInfo* info = stelGetLanDeviceById(-1);
  ASSERT_NE(info, nullptr);
  EXPECT_STREQ(info->name, "Brennock");
  EXPECT_STREQ(info->deviceClass, "nas");
  EXPECT_EQ(info->isLocal, 1);
  EXPECT_EQ(info->isShared, 0);
  const int port = info->port;
  stelFreeLanDevice(info);
  ASSERT_GT(port, 0);
  std::string body;
  ASSERT_EQ(testsupport::runCurl(scratch_, {"-s", "-f", "http://127.0.0.1:" + std::to_string(port) + "/Disk1/hello.txt"},
                                 &body),
            0)
      << body;
  EXPECT_EQ(body, "hello over the LAN");

  // Local finds are reported on the loop thread, and the device joined the
  // list with a ready report.
  auto env = GlobalEnv::getInstance();
  std::promise<std::thread::id> loop;
  env->execute([&loop] { loop.set_value(std::this_thread::get_id()); });
  const std::thread::id loopId = loop.get_future().get();
  for (const auto& e : StelRecorder::instance().events()) EXPECT_EQ(e.thread, loopId) << e.kind;
  EXPECT_GE(StelRecorder::instance().of("ready").size(), 1u);
  bool up = false;
  for (const auto& e : StelRecorder::instance().of("state"))
    up = up || (e.status == 1 && e.id == -1 && e.isLocal == 1 && e.port == port && e.name == "Brennock");
  EXPECT_TRUE(up) << "the find's tunnel is reported up with its server's port";
  ASSERT_TRUE(waitUntil(localSearchClosed));
  EXPECT_EQ(home.received(139), 1);
}

// A second host gets -2; hosts that are not ours, and malformed answers,
// report nothing, and the loop goes on serving.
TEST_F(LanDiscoveryTest, OnlyIdentifiedHostsAreReported) {
  const std::string answers = "[{\"location\": null}, {\"location\": \"http:///rootDesc.xml\"}, "
                              "{\"location\": \"http://" + address(5) + ":99999/\"}, "
                              "{\"location\": \"not a url at all\"}, "
                              "{\"padBefore\": 3000, \"location\": \"http://" + address(5) + ":49152/\"}, " +
                              answer(2) + ", " + answer(3) + ", " + answer(4) + ", " + answer(0) + ", " + answer(1) + "]";
  testsupport::SsdpHome home(netns_);
  std::string error;
  ASSERT_TRUE(home.start({{address(0), kFirstFind, ""},
                          {address(1), kSecondFind, ""},
                          {address(2), 7, "{\"stelvane\": false}"},
                          {address(3), 8, "{\"mac\": \"\"}"},
                          {address(4), 9, "{\"mac\": 12345, \"version\": [3, 4]}"},
                          // Identifiable, but named only by the answers that must be dropped.
                          {address(5), 10, ""}},
                         answers, &error))
      << error;
  startAndDiscover();
  ASSERT_TRUE(waitUntil([] { return foundIds() == std::set<int>{-1, -2}; })) << home.log();
  ASSERT_TRUE(waitUntil(localSearchClosed));
  EXPECT_EQ(stelGetLanDeviceCount(), 2);
  EXPECT_EQ(foundIds(), (std::set<int>{-1, -2}));
}

// A second discovery during the first one's window starts and searches
// too; the device is still found once.
TEST_F(LanDiscoveryTest, SecondStartDuringTheWindow) {
  testsupport::SsdpHome home(netns_);
  std::string error;
  ASSERT_TRUE(home.start({{address(0), kFirstFind, ""}}, "[" + answer(0) + "]", &error)) << error;
  startAndDiscover();
  stelSetLocalDeviceAvailableCallback(&StelRecorder::onLocal);
  ASSERT_TRUE(waitUntil([&] { return home.received(139) == 2; })) << home.log();
  ASSERT_TRUE(StelRecorder::instance().waitForCount("local", 1)) << home.log();
  ASSERT_TRUE(waitUntil(localSearchClosed));
  EXPECT_EQ(stelGetLanDeviceCount(), 1);
  EXPECT_EQ(foundIds(), std::set<int>{-1});
}

// Stopping the client, or ending the runtime, inside a search window ends
// the window with it: the search socket closes at once instead of after the
// window (a client started again would otherwise pile up windows), and
// nothing of the discoverer outlives the runtime (the leak checker sees it
// otherwise).
TEST_F(LanDiscoveryTest, StoppingOrTerminatingInsideTheWindowEndsIt) {
  // The whole window, so that its own end cannot pass for the stop's.
  BrennockLanDeviceDiscoverer::setWindowScaleForTesting(1.0f);
  for (const bool terminate : {false, true}) {
    SCOPED_TRACE(terminate ? "stop and terminate" : "stop");
    testsupport::SsdpHome home(netns_);
    std::string error;
    ASSERT_TRUE(home.start({{address(0), kFirstFind, ""}}, "[" + answer(0) + "]", &error)) << error;
    startAndDiscover();
    ASSERT_TRUE(waitUntil([&] { return home.received(139) == 1; })) << home.log();
    ASSERT_FALSE(localSearchClosed());
    const auto stopped = std::chrono::steady_clock::now();
    stelStop();
    if (terminate) stelTerminate();
    ASSERT_TRUE(waitUntil(localSearchClosed));
    // The window is 5 s; its end came with the stop.
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(3));
  }
}

// A find whose gateway tells a version before 3.0, or none, is reached
// through its forward on the LAN all the same (the only way in), and its
// server serves the device's files.
TEST_F(LanDiscoveryTest, AFindOfAnOldOrUnversionedGatewayIsServedThroughItsLanForward) {
  for (const char* info : {"{\"version\": \"2.9\"}", "{\"version\": null}"}) {
    SCOPED_TRACE(info);
    StelRecorder::instance().clear();
    testsupport::SsdpHome home(netns_);
    std::string error;
    ASSERT_TRUE(home.start({{address(0), kFirstFind, info}}, "[" + answer(0) + "]", &error)) << error;
    ASSERT_TRUE(home.putFile("/Disk1/hello.txt", "hello over the LAN"));
    startAndDiscover();
    ASSERT_TRUE(StelRecorder::instance().waitForCount("local", 1)) << home.log();
    LanDeviceInfo* found = stelGetLanDeviceById(-1);
    ASSERT_NE(found, nullptr);
    const int port = found->port;
    stelFreeLanDevice(found);
    std::string body;
    EXPECT_EQ(testsupport::runCurl(
                  scratch_, {"-s", "-f", "http://127.0.0.1:" + std::to_string(port) + "/Disk1/hello.txt"}, &body),
              0)
        << body << home.log();
    EXPECT_EQ(body, "hello over the LAN");
    ASSERT_TRUE(waitUntil(localSearchClosed));
    stelStop();
    stelTerminate();
  }
}

}  // namespace
