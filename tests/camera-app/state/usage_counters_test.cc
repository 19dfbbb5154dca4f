// The data-usage counters: which pair an amount goes to by the route the
// device reaches the Internet by, the totals written to the defaults at
// once and read back at the next launch, the resets, and the bridge's own
// ticks counted through them.
#include "camera-app/state/UsageCounters.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "platform/MainLoop.h"
#include "platform/Reachability.h"
#include "platform/UserDefaults.h"
#include "camera-app/bridge/MJPEGDecoder.h"
#include "camera-app/recording_app.h"
#include "camera/kvv.h"
#include "core/runtime/GlobalEnv.h"
#include "support/peer_process.h"

namespace {

using Route = platform::Reachability::Status;

// Each test gets its own directory for the defaults and a clock that moves only when told to.
// Tests set the route through platform::Reachability, which is shared by the whole process.
class UsageCountersTest : public ::testing::Test {
 protected:
  // Without this, a route set by one test would still be in force in the next.
  void TearDown() override { platform::Reachability::set(std::nullopt); }

  // A second object over the same directory and name stands for another launch: it shows what was
  // really written, not what defaults_ holds in memory.
  std::shared_ptr<platform::UserDefaults> openDefaults() const {
    return std::make_shared<platform::UserDefaults>(dir_.path(), "camera");
  }

  std::shared_ptr<platform::VirtualClock> clock_ = std::make_shared<platform::VirtualClock>();
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(clock_);
  testsupport::TempDir dir_;
  // Must stay below dir_: members are initialised in order of declaration, and openDefaults()
  // reads the directory's path.
  std::shared_ptr<platform::UserDefaults> defaults_ = openDefaults();
};

// Where one amount counts, by the route the monitor reports.
struct RouteCase {
  const char* name;
  Route route;
  bool gsm;
};

// GoogleTest finds this by its name and uses it to print the parameter in place of the raw bytes
// of the struct.
void PrintTo(const RouteCase& c, std::ostream* os) { *os << c.name; }

class UsageRouteTest : public UsageCountersTest, public ::testing::WithParamInterface<RouteCase> {};

TEST_P(UsageRouteTest, AmountCountsForTheRouteAndItsTotalIsWrittenAtOnce) {
  const RouteCase& c = GetParam();
  platform::Reachability::set(c.route);
  UsageCounters counters(defaults_);
  // No route is passed, so the counters take the one the monitor reports. The two amounts add up
  // to 512 + 3 = 515.
  counters.addUsage(512);
  counters.addUsage(3);
  const int32_t expectedGsm = c.gsm ? 515 : 0;
  const int32_t expectedWifi = c.gsm ? 0 : 515;
  EXPECT_EQ(counters.sessionKBytesCounterGSM(), expectedGsm);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), expectedGsm);
  EXPECT_EQ(counters.sessionKBytesCounter(), expectedWifi);
  EXPECT_EQ(counters.totalKBytesCounter(), expectedWifi);
  EXPECT_EQ(counters.sessionKBytesCounterAll(), 515);

  // Another launch reads what was written.
  const auto reopened = openDefaults();
  EXPECT_EQ(reopened->getInt(c.gsm ? UsageCounters::kTotalGsmKey : UsageCounters::kTotalKey), 515);
  // Only the total that changed is written; the other key does not even appear with a zero.
  EXPECT_FALSE(reopened->has(c.gsm ? UsageCounters::kTotalKey : UsageCounters::kTotalGsmKey));
  UsageCounters next(reopened);
  EXPECT_EQ(next.totalKBytesCounterGSM(), expectedGsm);
  EXPECT_EQ(next.totalKBytesCounter(), expectedWifi);
  // Session counts are not stored, so a new launch starts them at zero.
  EXPECT_EQ(next.sessionKBytesCounterAll(), 0);
}

// Only the mobile network has its own pair. An amount that arrives while the monitor reports no
// connection goes to the same pair as WiFi.
INSTANTIATE_TEST_SUITE_P(Routes, UsageRouteTest,
                         ::testing::Values(RouteCase{"MobileNetwork", Route::ViaWWAN, true},
                                           RouteCase{"WiFi", Route::ViaWiFi, false},
                                           RouteCase{"Unreachable", Route::NotReachable, false}),
                         [](const ::testing::TestParamInfo<RouteCase>& info) { return std::string(info.param.name); });

TEST_F(UsageCountersTest, ResetsClearOnlyTheirOwnPair) {
  UsageCounters counters(defaults_);
  // An explicit route decides the pair, whatever the monitor reports.
  counters.addUsage(10, Route::ViaWWAN);
  counters.addUsage(20, Route::ViaWiFi);
  counters.resetTotalCounter();
  EXPECT_EQ(counters.totalKBytesCounter(), 0);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), 0);
  EXPECT_EQ(counters.sessionKBytesCounterGSM(), 10);
  EXPECT_EQ(counters.sessionKBytesCounter(), 20);
  EXPECT_EQ(openDefaults()->getInt(UsageCounters::kTotalKey), 0);
  EXPECT_EQ(openDefaults()->getInt(UsageCounters::kTotalGsmKey), 0);

  // The totals restart from zero after their reset, so this gives 5, while the session count goes
  // on from 20 to 25 until its own reset.
  counters.addUsage(5, Route::ViaWiFi);
  counters.resetSessionCounter();
  EXPECT_EQ(counters.sessionKBytesCounterAll(), 0);
  EXPECT_EQ(counters.totalKBytesCounter(), 5);
}

TEST_F(UsageCountersTest, CountersStopAtTheirLimitAndIgnoreWhatIsNotAnAmount) {
  constexpr int32_t kMax = std::numeric_limits<int32_t>::max();
  // The stored values must be in place before the counters are constructed, since that is when
  // they are read.
  defaults_->setInt(UsageCounters::kTotalKey, kMax - 1);
  defaults_->setString(UsageCounters::kTotalGsmKey, "12");
  UsageCounters counters(defaults_);
  EXPECT_EQ(counters.totalKBytesCounter(), kMax - 1);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), 0) << "a total stored as text is no total";

  // kMax - 1 + 5 would overflow, so the total stops at kMax. The session count, starting from
  // zero, takes the full 5.
  counters.addUsage(5, Route::ViaWiFi);
  EXPECT_EQ(counters.totalKBytesCounter(), kMax);
  counters.addUsage(0, Route::ViaWiFi);
  counters.addUsage(-7, Route::ViaWiFi);
  EXPECT_EQ(counters.sessionKBytesCounter(), 5);
  counters.addUsage(kMax, Route::ViaWiFi);
  // Now both session counts stand at kMax, so their sum has to stop at the limit too.
  counters.addUsage(kMax, Route::ViaWWAN);
  EXPECT_EQ(counters.sessionKBytesCounter(), kMax);
  EXPECT_EQ(counters.sessionKBytesCounterAll(), kMax);
  EXPECT_EQ(openDefaults()->getInt(UsageCounters::kTotalKey), kMax);

  // Stored totals outside 0 to kMax are read as zero, not moved to the nearest limit.
  defaults_->setInt(UsageCounters::kTotalKey, -3);
  // Widened to 64 bits before adding, because kMax + 1 overflows in int32_t.
  defaults_->setInt(UsageCounters::kTotalGsmKey, int64_t{kMax} + 1);
  UsageCounters fromOutOfRange(defaults_);
  EXPECT_EQ(fromOutOfRange.totalKBytesCounter(), 0);
  EXPECT_EQ(fromOutOfRange.totalKBytesCounterGSM(), 0);
}

// The delegate's side of the bridge: its usage ticks go to the counters.
class CountingDelegate : public testsupport::RecordingDelegate {
 public:
  explicit CountingDelegate(UsageCounters& counters) : counters_(counters) {}
  void addUsage(int kilobytes) override {
    // The base class keeps the list of ticks that the test reads as delegate.usage.
    RecordingDelegate::addUsage(kilobytes);
    counters_.addUsage(kilobytes);
  }

 private:
  // Held by reference, so the counters must outlive the delegate.
  UsageCounters& counters_;
};

TEST_F(UsageCountersTest, BridgeTickOfTwoKilobytesCountsForTheRouteOfTheMoment) {
  UsageCounters counters(defaults_);
  CountingDelegate delegate(counters);
  // The service address refuses connections: only the bytes added count.
  auto bridge = MJPEGDecoder::create(delegate, "http://127.0.0.1:1/app", "SESSION");
  // The route is set before the clock moves, because it is looked up when the tick arrives. 2048
  // bytes make a tick of 2 kilobytes.
  const auto tick = [&](Route route) {
    platform::Reachability::set(route);
    GlobalEnv::getInstance()->addBytesReceived(2048);
    clock_->advance(MJPEGDecoder::usageIntervalSeconds);
  };

  tick(Route::ViaWWAN);
  EXPECT_EQ(delegate.usage, std::vector<int>{2});
  EXPECT_EQ(counters.sessionKBytesCounterGSM(), 2);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), 2);
  // The key is spelled out here, not taken from the constant, so a changed key, which would lose
  // the totals already stored, fails the test.
  EXPECT_EQ(openDefaults()->getInt("totalgsmusagecnt"), 2);
  EXPECT_EQ(counters.sessionKBytesCounter(), 0);
  EXPECT_EQ(counters.totalKBytesCounter(), 0);
  EXPECT_FALSE(openDefaults()->has("totalusagecnt"));

  tick(Route::ViaWiFi);
  EXPECT_EQ(counters.sessionKBytesCounterGSM(), 2);
  EXPECT_EQ(counters.totalKBytesCounterGSM(), 2);
  EXPECT_EQ(counters.sessionKBytesCounter(), 2);
  EXPECT_EQ(counters.totalKBytesCounter(), 2);
  EXPECT_EQ(openDefaults()->getInt("totalusagecnt"), 2);
  EXPECT_EQ(counters.sessionKBytesCounterAll(), 4);

  // The bridge is disconnected and released before the runtime ends, while the delegate it was
  // given still exists.
  bridge->disconnect();
  bridge.reset();
  kvv_terminate(nullptr);
}

}  // namespace
