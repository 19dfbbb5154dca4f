/*
 * Checks that a watchdog calls onTimeout once when no kick arrives within its interval, and that
 * each kick in time postpones this. Kicking before the start has no effect, kicking after an
 * expiry arms it again, and a stopped or released watchdog is not called.
 */
#include "core/timer/WatchdogTimer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#include "support/loop_fixture.h"

namespace {

using std::chrono::milliseconds;

// Counts expiries in an atomic owned by the test, which must outlive the watchdog. Instances have
// to be made with make_shared, since startWatching passes shared_from_this() as the owner.
class CountingWatchdog : public WatchdogTimer,
                         public std::enable_shared_from_this<CountingWatchdog> {
 public:
  explicit CountingWatchdog(std::atomic<int>* expiries) : expiries_(expiries) {}
  void startWatching(float seconds) { start(seconds, shared_from_this()); }

 protected:
  void onTimeout() override { ++*expiries_; }

 private:
  std::atomic<int>* expiries_;
};

using WatchdogTimerTest = LoopTest;

TEST_F(WatchdogTimerTest, KickedInTimeNeverFiresThenFiresOnceAfterTheLastKick) {
  std::atomic<int> expiries{0};
  auto watchdog = std::make_shared<CountingWatchdog>(&expiries);
  std::shared_ptr<Timer> kicker = makeTimer();
  onLoop([&] {
    watchdog->startWatching(0.3f);
    kicker->start([&] { watchdog->kick(); }, 0.1f, true);
  });
  // Five intervals of 0.3 s pass, with a kick about every 0.1 s to hold off the expiry.
  std::this_thread::sleep_for(milliseconds(1500));
  EXPECT_EQ(expiries.load(), 0);

  auto lastKick = std::chrono::steady_clock::now();
  onLoop([&] { kicker->stop(); });
  ASSERT_TRUE(eventually([&] { return expiries > 0; }));
  // The real last kick may be some 100 ms older than lastKick, leaving about 200 ms of the 300;
  // the bound of 150 ms allows for that plus some jitter.
  EXPECT_GE(std::chrono::steady_clock::now() - lastKick, milliseconds(150));
  std::this_thread::sleep_for(milliseconds(700));
  EXPECT_EQ(expiries.load(), 1);
}

TEST_F(WatchdogTimerTest, KickBeforeStartDoesNothing) {
  std::atomic<int> expiries{0};
  auto watchdog = std::make_shared<CountingWatchdog>(&expiries);
  watchdog->kick();
  watchdog->stop();
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(expiries.load(), 0);
}

TEST_F(WatchdogTimerTest, StoppedOrGoneOwnerIsNeverCalled) {
  std::atomic<int> stoppedExpiries{0};
  auto stopped = std::make_shared<CountingWatchdog>(&stoppedExpiries);
  stopped->startWatching(0.05f);
  stopped->stop();

  // Dropped while the expiry is pending, from another thread than the loop's.
  std::atomic<int> goneExpiries{0};
  auto gone = std::make_shared<CountingWatchdog>(&goneExpiries);
  gone->startWatching(0.05f);
  // Releasing the only outside reference destroys the object only if the pending expiry does not
  // own it.
  gone.reset();

  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(stoppedExpiries.load(), 0);
  EXPECT_EQ(goneExpiries.load(), 0);
}

TEST_F(WatchdogTimerTest, KickAfterExpiryArmsItAgain) {
  std::atomic<int> expiries{0};
  auto watchdog = std::make_shared<CountingWatchdog>(&expiries);
  watchdog->startWatching(0.02f);
  // An expired watchdog stays quiet until kicked, so the count rests at 1 and polling for equality
  // cannot miss it.
  ASSERT_TRUE(eventually([&] { return expiries == 1; }));
  watchdog->kick();
  ASSERT_TRUE(eventually([&] { return expiries == 2; }));
}

}  // namespace
