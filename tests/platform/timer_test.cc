/*
 * Drives Timer and DelayedPerform from a VirtualClock, so that minutes of waiting pass inside one
 * advance call. The fixture hands that clock to a MainLoop, and callbacks note what ran and, where
 * it matters, the clock's time at that moment. A timer ends by firing once, by invalidate, or by
 * the death of its owner. One test makes a loop on the real clock and waits in runUntil instead.
 */
#include "platform/Timer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/DelayedPerform.h"
#include "platform/MainLoop.h"
#include "support/patience.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {


class TimerTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  // Tests schedule without naming a loop, yet expect to fire on clock_, so this member matters
  // even where nothing mentions it. It is built from clock_, which must be declared first.
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
};

TEST_F(TimerTest, FiresEachTimeAtItsOwnDueTimeOnAdvance) {
  struct Case {
    double interval;
    bool repeats;
    std::vector<double> advances;
    std::vector<double> firedAt;
    bool validAfter;
  };
  // One advance of 900 over an interval of 300 fires three times, and each callback must read its
  // own due time, 300, 600 and 900, not the end of the jump.
  const Case cases[] = {
      {300, true, {301}, {300}, true},
      {300, true, {299, 1}, {300}, true},
      {300, true, {900}, {300, 600, 900}, true},
      {300, true, {299.5}, {}, true},
      {5, false, {10}, {5}, false},
      {5, false, {4, 0.5}, {}, true},
  };
  for (const Case& c : cases) {
    std::vector<double> fired;
    // The cases share one clock that keeps moving forward, so firing times are measured from here.
    const double start = clock_->now();
    auto timer = Timer::scheduleUnowned(c.interval, c.repeats, [&] { fired.push_back(clock_->now() - start); });
    for (double step : c.advances) clock_->advance(step);
    EXPECT_EQ(fired, c.firedAt) << c.interval << (c.repeats ? " repeating" : " once");
    EXPECT_EQ(timer->isValid(), c.validAfter);
    // Repeating timers and the single one that fell short are still armed. Their callback refers
    // to locals of this pass, so it must not run in the next.
    timer->invalidate();
  }
}

TEST_F(TimerTest, TimersFireInDueOrderAcrossOneAdvance) {
  std::vector<std::string> order;
  std::vector<double> times;
  auto record = [&](std::string name) {
    return [&, name] {
      order.push_back(name);
      times.push_back(clock_->now());
    };
  };
  auto a = Timer::scheduleUnowned(10, false, record("a"));
  auto b = Timer::scheduleUnowned(5, false, record("b"));
  auto c = Timer::scheduleUnowned(7, true, record("c"));
  // Due times are b 5, c 7, a 10 and c again at 14. The next c, at 21, lies beyond this advance.
  clock_->advance(15);
  EXPECT_EQ(order, (std::vector<std::string>{"b", "c", "a", "c"}));
  EXPECT_EQ(times, (std::vector<double>{5, 7, 10, 14}));
  EXPECT_EQ(clock_->now(), 15);
}

TEST_F(TimerTest, AFreedOwnersTimerNeverFires) {
  for (bool repeats : {false, true}) {
    auto owner = std::make_shared<int>(7);
    int fired = 0;
    auto timer = Timer::schedule(1, repeats, owner, [&] { ++fired; });
    EXPECT_TRUE(timer->isValid());
    // This was the test's sole reference, and nobody calls invalidate, so the timer itself has to
    // notice that its owner is gone.
    owner.reset();
    clock_->advance(10);
    loop_->runPending();
    EXPECT_EQ(fired, 0) << (repeats ? "repeating" : "once");
    EXPECT_FALSE(timer->isValid());
  }
}

TEST_F(TimerTest, InvalidateStopsATimerBeforeOrWhileItFires) {
  int early = 0;
  auto before = Timer::scheduleUnowned(1, false, [&] { ++early; });
  before->invalidate();
  int repeated = 0;
  // Declared before scheduling so the callback can capture the variable and reach its own timer
  // once it is assigned.
  std::shared_ptr<Timer> self;
  self = Timer::scheduleUnowned(1, true, [&] {
    if (++repeated == 2) self->invalidate();
  });
  clock_->advance(10);
  EXPECT_EQ(early, 0);
  EXPECT_FALSE(before->isValid());
  EXPECT_EQ(repeated, 2);
  EXPECT_FALSE(self->isValid());
  self.reset();
}

TEST_F(TimerTest, ATimerScheduledByAnotherThreadFiresOnMainAtItsTime) {
  // As a network thread arms an idle time-out on the loop's clock.
  std::shared_ptr<Timer> timeout;
  bool onMain = false;
  int fired = 0;
  std::thread([&] {
    timeout = Timer::scheduleUnowned(60, false, [&] {
      onMain = MainLoop::isMainThread();
      ++fired;
    });
  }).join();
  // The join above has finished the write to timeout, and the clock has not moved since
  // scheduling, so the timer is due at exactly 60.
  clock_->advance(59.9);
  EXPECT_EQ(fired, 0);
  clock_->advance(0.1);
  EXPECT_EQ(fired, 1);
  EXPECT_TRUE(onMain);
}

TEST_F(TimerTest, ATimerOnTheRealClockWakesTheLoop) {
  auto loop = MainLoop::create();
  int fired = 0;
  // This timer has to land on the newer loop, although loop_ still exists, because nothing
  // advances clock_ here.
  auto timer = Timer::scheduleUnowned(0.01, true, [&] { ++fired; });
  EXPECT_TRUE(loop->runUntil([&] { return fired >= 3; }, kPatienceSeconds));
  timer->invalidate();
}

TEST_F(TimerTest, DelayedPerformsAreCancelledByOwnerAndName) {
  auto screen = std::make_shared<int>(0);
  auto gone = std::make_shared<int>(0);
  std::vector<std::string> ran;
  DelayedPerform::after(screen, "refresh", 2, [&] { ran.push_back("refresh 1"); });
  DelayedPerform::after(screen, "refresh", 3, [&] { ran.push_back("refresh 2"); });
  DelayedPerform::after(screen, "hide", 4, [&] { ran.push_back("hide"); });
  DelayedPerform::after(gone, "hide", 1, [&] { ran.push_back("gone's hide"); });
  // Performs with the same owner and name add up rather than replace one another, and the cancel
  // below drops both.
  EXPECT_EQ(DelayedPerform::pending(screen.get(), "refresh"), 2u);
  DelayedPerform::cancel(screen.get(), "refresh");
  gone.reset();
  clock_->advance(5);
  EXPECT_EQ(ran, std::vector<std::string>{"hide"});
  EXPECT_EQ(DelayedPerform::pending(screen.get(), "hide"), 0u);

  DelayedPerform::after(screen, "a", 1, [&] { ran.push_back("a"); });
  DelayedPerform::after(screen, "b", 1, [&] { ran.push_back("b"); });
  DelayedPerform::cancelAll(screen.get());
  clock_->advance(5);
  // The one entry is "hide" from the first half, so neither a nor b ran.
  EXPECT_EQ(ran.size(), 1u);
}

}  // namespace
}  // namespace platform
