/*
 * Exercises the libevent timer from the test thread while its callables run on the runtime's loop
 * thread. Most tests arm a timer with start(callable, seconds, repeat), wait with eventually for a
 * sign that the callable ran, then sleep past further periods to show that no extra run follows. A
 * one-shot can be armed again with restart(), while a repeating timer goes on until it is stopped
 * or released. The callables capture locals by reference, so a timer must be finished or stopped
 * before those locals go out of scope.
 */
#include "core/timer/TimerLibevent.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "core/CoreRegistration.h"
#include "support/loop_fixture.h"
#include "core/runtime/GlobalEnvNotPresentException.h"

namespace {

using std::chrono::milliseconds;

TEST(TimevalFromSecondsTest, TruncatesToSecondsAndMicroseconds) {
  // Negative and NaN input must give a zero timeout, and infinity is capped at 30 years of 365
  // days, 946080000 s. Without these rules the conversion to an integer would be undefined for NaN
  // and infinity.
  struct Case {
    float seconds;
    long sec;
    long usec;
  } cases[] = {
      {1.5f, 1, 500000}, {0.0f, 0, 0},     {0.25f, 0, 250000}, {15.0f, 15, 0},
      {-2.0f, 0, 0},     {0.3f, 0, 300000}, {std::nanf(""), 0, 0},
      {std::numeric_limits<float>::infinity(), 30L * 365 * 24 * 3600, 0},
  };
  for (const Case& c : cases) {
    timeval tv = timevalFromSeconds(c.seconds);
    EXPECT_EQ(tv.tv_sec, c.sec) << c.seconds;
    EXPECT_EQ(tv.tv_usec, c.usec) << c.seconds;
  }
}

TEST(TimerWithoutRuntimeTest, FirstArmingNeedsARuntimeObject) {
  registerTimerLibevent();  // otherwise only the runtime object registers it
  std::shared_ptr<Timer> timer =
      papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  // Create succeeds without a runtime object; the exception is due only when start has to arm the
  // timer.
  EXPECT_THROW(timer->start([] {}, 1.0f, false), GlobalEnvNotPresentException);
}

using TimerTest = LoopTest;

TEST_F(TimerTest, RegistryMakesANewTimerEachTime) {
  std::shared_ptr<Timer> a = makeTimer();
  std::shared_ptr<Timer> b = makeTimer();
  EXPECT_NE(a, b);
  EXPECT_FALSE(a->expired());
}

TEST_F(TimerTest, ZeroSecondOneShotRunsOnceOnTheLoopThread) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::atomic<int> calls{0};
  std::atomic<bool> onLoopThread{false};
  timer->start(
      [&] {
        onLoopThread = env_->isLoopThread();
        ++calls;
      },
      0.0f, false);
  ASSERT_TRUE(eventually([&] { return calls > 0; }));
  EXPECT_TRUE(onLoopThread.load());
  // The callable may still be between ++calls and its return here, so a one-shot has to count as
  // expired already while its callable runs.
  EXPECT_TRUE(timer->expired());
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(calls.load(), 1);
}

// A repeating timer is armed again when its callable returns, so each period
// is measured from the end of the previous run, however long that run took.
TEST_F(TimerTest, RepeatingQuarterSecondNeverRunsEarlyAndEndsWhenStopped) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> starts;
  std::vector<std::chrono::steady_clock::time_point> ends;
  // Seeding ends with the time before arming leaves it one element ahead of starts, so ends[i] is
  // the moment from which run i's wait is measured: the arming for run 0, the end of run i - 1
  // after that.
  ends.push_back(std::chrono::steady_clock::now());
  timer->start(
      [&] {
        // Taken before the 40 ms sleep, so the sleep counts towards the run and not the gap. If
        // periods were measured from start to start, the gap checked below would be only about 210
        // ms and fail.
        auto start = std::chrono::steady_clock::now();
        std::this_thread::sleep_for(milliseconds(40));
        std::lock_guard<std::mutex> lock(mutex);
        starts.push_back(start);
        ends.push_back(std::chrono::steady_clock::now());
      },
      0.25f, true);
  ASSERT_TRUE(eventually([&] {
    std::lock_guard<std::mutex> lock(mutex);
    return starts.size() >= 4;
  }));
  // Called without holding the mutex: stop waits for a running callable, and that callable needs
  // the mutex to finish, so holding it here could deadlock.
  timer->stop();
  std::size_t atStop;
  {
    std::lock_guard<std::mutex> lock(mutex);
    atStop = starts.size();
    for (std::size_t i = 0; i < starts.size(); ++i) {
      EXPECT_GE(starts[i] - ends[i], milliseconds(250)) << "run " << i;
    }
  }
  // Longer than two periods: a timer still armed would have run again.
  std::this_thread::sleep_for(milliseconds(600));
  std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(starts.size(), atStop);
}

// The loop's clock is coarse (a few milliseconds a tick); intervals below,
// at and above a tick must still never end early.
TEST_F(TimerTest, OneShotsNeverEndEarly) {
  const float intervals[] = {0.001f, 0.003f, 0.004f, 0.007f, 0.025f};
  for (float seconds : intervals) {
    for (int round = 0; round < 5; ++round) {
      std::shared_ptr<Timer> timer = makeTimer();
      std::atomic<bool> ran{false};
      std::chrono::steady_clock::time_point ranAt;
      // Read before start, so the measured time can only be longer than the timer's own wait, and
      // a failure means a truly early run.
      const auto armedAt = std::chrono::steady_clock::now();
      timer->start(
          [&] {
            // ranAt is a plain variable: it is written before the atomic ran is set and read only
            // after ran is seen true, which orders the two threads.
            ranAt = std::chrono::steady_clock::now();
            ran = true;
          },
          seconds, false);
      ASSERT_TRUE(eventually([&] { return ran.load(); }));
      EXPECT_GE(ranAt - armedAt, std::chrono::microseconds(static_cast<int>(seconds * 1e6f)))
          << seconds << " s, round " << round;
    }
  }
}

// Here stop runs on the loop thread inside the callable, so it must not wait for that callable to
// end, and it must also prevent the arming that would follow its return. The 200 ms wait spans
// twenty periods of 10 ms.
TEST_F(TimerTest, StopInsideItsOwnCallableEndsARepeatingTimer) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::atomic<int> calls{0};
  timer->start(
      [&] {
        ++calls;
        timer->stop();
      },
      0.01f, true);
  ASSERT_TRUE(eventually([&] { return calls > 0; }));
  std::this_thread::sleep_for(milliseconds(200));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TimerTest, LastReferenceDroppedInsideItsCallable) {
  std::shared_ptr<Timer> held = makeTimer();  // loop thread only once started
  std::weak_ptr<Timer> watch = held;
  std::atomic<int> calls{0};
  std::atomic<bool> goneAfterCall{false};
  onLoop([&] {
    held->start(
        [&] {
          ++calls;
          // Drops the last outside reference while the callable is running. The next statement
          // still uses the lambda's captures, so the callable itself must stay alive until it
          // returns, even though its timer has no other owner.
          held.reset();
          // Runs on the loop after this callable has returned.
          env_->execute([&] { goneAfterCall = watch.expired(); });
        },
        0.01f, true);
  });
  ASSERT_TRUE(eventually([&] { return goneAfterCall.load(); }));
  std::this_thread::sleep_for(milliseconds(100));
  EXPECT_EQ(calls.load(), 1);
}

TEST_F(TimerTest, SecondStartReplacesTheFirstCallable) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  timer->start([&] { ++first; }, 0.2f, false);
  timer->start([&] { ++second; }, 0.05f, false);
  ASSERT_TRUE(eventually([&] { return second > 0; }));
  // The second callable ran at 50 ms or later, so this wait goes beyond 350 ms, well past the 200
  // ms at which the first would have been due.
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 1);
}

TEST_F(TimerTest, ExpiredFollowsArmingAndFiring) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::atomic<int> calls{0};
  timer->start([&] { ++calls; }, 0.02f, false);
  EXPECT_FALSE(timer->expired());
  ASSERT_TRUE(eventually([&] { return timer->expired(); }));
  timer->restart();
  EXPECT_FALSE(timer->expired());
  ASSERT_TRUE(eventually([&] { return timer->expired(); }));
  EXPECT_EQ(calls.load(), 2);  // restart keeps the callable
}

TEST_F(TimerTest, StopFromAnotherThreadWaitsForARunningCallable) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::atomic<bool> inside{false};
  std::atomic<bool> finished{false};
  std::atomic<int> calls{0};
  timer->start(
      [&] {
        ++calls;
        inside = true;
        std::this_thread::sleep_for(milliseconds(200));
        finished = true;
      },
      0.0f, true);
  ASSERT_TRUE(eventually([&] { return inside.load(); }));
  timer->stop();
  // The test saw inside early in the 200 ms sleep, so finished is true here only if stop blocked
  // until the callable was done.
  EXPECT_TRUE(finished.load());
  int atStop = calls.load();
  std::this_thread::sleep_for(milliseconds(300));
  EXPECT_EQ(calls.load(), atStop);
}

TEST_F(TimerTest, ThrowingCallableLeavesTheLoopRunning) {
  std::shared_ptr<Timer> thrower = makeTimer();
  std::atomic<int> throws{0};
  thrower->start(
      [&] {
        ++throws;
        throw std::runtime_error("callable failure");
      },
      0.01f, true);
  // Three throws show that the timer is armed again after an exception, not only that the loop
  // survives it.
  ASSERT_TRUE(eventually([&] { return throws >= 3; }));  // still repeating
  // Locals are destroyed in reverse order, so throws would go before thrower; stopping here keeps
  // the callable from touching a dead counter.
  thrower->stop();
  std::shared_ptr<Timer> after = makeTimer();
  std::atomic<bool> fired{false};
  after->start([&] { fired = true; }, 0.0f, false);
  EXPECT_TRUE(eventually([&] { return fired.load(); }));
}

TEST_F(TimerTest, OutlivingTheRuntimeObjectIsSafe) {
  std::shared_ptr<Timer> timer = makeTimer();
  std::atomic<int> calls{0};
  timer->start([&] { ++calls; }, 0.05f, true);
  ASSERT_TRUE(eventually([&] { return calls > 0; }));
  std::weak_ptr<GlobalEnv> weakEnv = env_;
  env_.reset();
  GlobalEnv::destroy();
  EXPECT_TRUE(weakEnv.expired());  // an armed timer does not keep it
  // The loop is gone; the timer may still be stopped, restarted and dropped.
  timer->stop();
  // Unlike a first start without a runtime object, restarting a timer that was armed before must
  // not throw here.
  timer->restart();
  timer.reset();
  // Gives the fixture a new runtime object in place of the one destroyed above.
  ASSERT_EQ(createCoreRuntime(), 1);
  env_ = GlobalEnv::getInstance();
}

}  // namespace
