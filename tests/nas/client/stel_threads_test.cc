// Where the callbacks run, and the plain functions used from several
// threads while the device list changes and tunnels come and go (run under
// ThreadSanitizer by make test-tsan).
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "nas/localapi/Cache.h"
#include "stel_homenet_fixture.h"

namespace {

bool waitUntil(const std::function<bool()>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!pred()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

TEST_F(StelHomenetTest, CallbacksRunOnTheLoopImmediateReportsOnTheCaller) {
  loginAndWaitForA();
  stelAddDevice("NAS-0001", &StelRecorder::onAdd);
  ASSERT_TRUE(StelRecorder::instance().waitForCount("add", 1));
  const std::thread::id loop = loopThread();
  ASSERT_NE(loop, std::this_thread::get_id());
  auto all = StelRecorder::instance().events();
  for (const auto& e : all) EXPECT_EQ(e.thread, loop) << e.kind;
  for (const char* kind : {"login", "ready", "state", "add"})
    EXPECT_GE(StelRecorder::countOf(all, kind), 1u) << kind;

  StelRecorder::instance().clear();
  stelDeleteDevice(999, &StelRecorder::onDelete);
  ASSERT_EQ(StelRecorder::instance().events().size(), 1u);
  EXPECT_EQ(StelRecorder::instance().events()[0].thread, std::this_thread::get_id());
}

TEST_F(StelHomenetTest, FourThreadsRegisterAndReadWhileTheListAndTunnelsChange) {
  loginAndWaitForA();
  std::atomic<bool> done{false};
  std::atomic<int> records{0};
  auto worker = [&](int n) {
    while (!done.load()) {
      if (n % 2 == 0) {
        // Replaced, never cleared: the rounds below wait for its reports.
        stelSetConfigurationReadyCallback(&StelRecorder::onReady);
        stelSetLanDeviceActiveCallback(nullptr);
        stelSetLanDeviceActiveCallback(&StelRecorder::onState);
      }
      int count = stelGetLanDeviceCount();
      for (int i = -1; i <= count; ++i) {
        LanDeviceInfo* info = stelGetLanDeviceAtIndex(i);
        if (info) {
          records += info->id == kA || info->id == kB || info->id == kC;
          stelFreeLanDevice(info);
        }
      }
      stelFreeLanDevice(stelGetLanDeviceById(n % 2 ? kA : kC));
      if (n == 3) stelDeleteDevice(999, &StelRecorder::onDelete);
    }
  };
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) threads.emplace_back(worker, n);

  StelRecorder& rec = StelRecorder::instance();
  for (int round = 0; round < 6; ++round) {
    const bool listC = round % 2 == 0;
    ASSERT_TRUE(service().patchDevice(kC, listC ? "{\"deviceDesc\": {\"classDevice\": \"nas\"}}"
                                                : "{\"deviceDesc\": {\"classDevice\": \"camera\"}}"));
    ASSERT_TRUE(net_.setGatewayOffline(1, round % 3 == 1));
    const size_t readies = rec.of("ready").size();
    stelRefreshDeviceList();
    ASSERT_TRUE(rec.waitFor([&](const std::vector<StelEvent>& all) {
      return StelRecorder::countOf(all, "ready") > readies;
    })) << round;
  }
  // Last round: C listed, gateway 1 on line; both devices come up.
  ASSERT_TRUE(net_.setGatewayOffline(1, false));
  ASSERT_TRUE(service().patchDevice(kC, "{\"deviceDesc\": {\"classDevice\": \"nas\"}}"));
  rec.clear();
  stelRefreshDeviceList();
  const bool up = waitUntil([&] { return portOf(kA) > 0 && portOf(kC) > 0; });
  done = true;
  ASSERT_TRUE(up) << portOf(kA) << " " << portOf(kC) << " " << stelGetLanDeviceCount();
  for (auto& t : threads) t.join();
  EXPECT_GT(records.load(), 0);
  EXPECT_EQ(curlBody(portOf(kA), "/Disk1/hello.txt"), "hello from A");
  // The cache's own exchanges with the device end before the client stops:
  // a stop while one is in flight is not what this test is about.
  auto cache = stelCurrentClientForTesting()->getCache();
  EXPECT_TRUE(waitUntil([&] { return cache->queryCount() == 0; })) << cache->queryCount();
}

}  // namespace
