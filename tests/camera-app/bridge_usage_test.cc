// The bridge's data-usage count: whole KB of the runtime object's traffic
// each second on the main loop's clock, the remainder carried, the counter
// read modulo 2^32, no jump when a new runtime object counts from 0, and
// no count after disconnect. The service address refuses connections, so
// only the bytes the test adds count.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <vector>

#include "core/CoreRegistration.h"
#include "platform/MainLoop.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera/kvv.h"
#include "recording_app.h"
#include "core/runtime/GlobalEnv.h"
#include "support/proc_counts.h"

namespace testsupport {
namespace bridge_usage_test {
namespace {

const char kRefusingService[] = "http://127.0.0.1:1/app";

class BridgeUsageTest : public ::testing::Test {
 protected:
  void TearDown() override {
    if (bridge_) bridge_->disconnect();
    bridge_.reset();
    kvv_terminate(nullptr);
  }

  void create() { bridge_ = MJPEGDecoder::create(delegate_, kRefusingService, "SESSION-OWNER"); }
  static void addBytes(uint64_t count) { GlobalEnv::getInstance()->addBytesReceived(count); }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(clock_);
  RecordingDelegate delegate_;
  std::shared_ptr<MJPEGDecoder> bridge_;
};

struct UsageCase {
  const char* name;
  std::vector<uint64_t> bytesPerSecond;  // added before each second ends
  std::vector<int> kilobytes;            // addUsage of each second
};

void PrintTo(const UsageCase& c, std::ostream* os) { *os << c.name; }

class BridgeUsageTableTest : public BridgeUsageTest, public ::testing::WithParamInterface<UsageCase> {};

TEST_P(BridgeUsageTableTest, EachSecondAddsTheWholeKilobytesSinceThePreviousReading) {
  create();
  for (uint64_t bytes : GetParam().bytesPerSecond) {
    addBytes(bytes);
    clock_->advance(MJPEGDecoder::usageIntervalSeconds);
  }
  EXPECT_EQ(delegate_.usage, GetParam().kilobytes);
}

INSTANTIATE_TEST_SUITE_P(
    Readings, BridgeUsageTableTest,
    ::testing::Values(
        // The bytes below a KB count in a later second: 6000 bytes make 5 KB.
        UsageCase{"RemainderCarried", {1500, 1500, 1500, 1500}, {1, 1, 2, 1}},
        UsageCase{"QuietSecondsAddZero", {0, 2048, 0}, {0, 2, 0}},
        // The 32-bit counter wraps between the second and third reading.
        UsageCase{"CounterWraps", {(uint64_t{1} << 32) - 2048, 3000, 100}, {4194302, 2, 1}}),
    [](const ::testing::TestParamInfo<UsageCase>& info) { return info.param.name; });

TEST_F(BridgeUsageTest, ANewRuntimeObjectCountsFromZeroWithoutAJump) {
  create();
  addBytes(6000);
  clock_->advance(1.0);
  bridge_->disconnect();
  bridge_.reset();
  EXPECT_EQ(kvv_getTransferredBytes(nullptr), 0u);

  delegate_.usage.clear();
  create();
  addBytes(1500);
  clock_->advance(1.0);
  EXPECT_EQ(delegate_.usage, std::vector<int>{1});
}

TEST_F(BridgeUsageTest, DisconnectCountsTheLastBytesAndStopsTheTimer) {
  create();
  addBytes(1024);
  clock_->advance(1.0);
  addBytes(4096);
  bridge_->disconnect();
  EXPECT_EQ(delegate_.usage, (std::vector<int>{1, 4}));
  clock_->advance(10.0);
  EXPECT_EQ(delegate_.usage, (std::vector<int>{1, 4}));
}

TEST_F(BridgeUsageTest, FiftyReleasedBridgesLeaveNoTimerThreadOrDescriptor) {
  makeProcessWideState();
  // The runtime object and its thread stay for the bridges. Counting after
  // it starts, not after a first bridge, keeps that bridge's request, which
  // ends on the loop thread a little later, out of the baseline.
  ASSERT_EQ(createCoreRuntime(), 1);
  const int threads = threadCount();
  const int descriptors = descriptorCount();
  for (int i = 0; i < 50; ++i) {
    create();
    bridge_.reset();
  }
  // What the last handle had under way ends on the loop thread.
  EXPECT_TRUE(countsReturnTo(threads, descriptors))
      << threadCount() << " threads, " << descriptorCount() << " descriptors; before " << threads << ", "
      << descriptors;
  addBytes(1 << 20);
  clock_->advance(5.0);
  EXPECT_TRUE(delegate_.usage.empty());
}

}  // namespace
}  // namespace bridge_usage_test
}  // namespace testsupport
