// The retransmission schedule on a clock the test moves by hand.
#include <gtest/gtest.h>
#include <time.h>

#include <utility>
#include <vector>

#include "stun/usages/timer.h"

namespace {

long long g_now_ms = 0;

void fake_clock(struct timeval* now) {
  // Far from zero, so second boundaries are crossed.
  long long ms = 1700000000000LL + g_now_ms;
  now->tv_sec = static_cast<time_t>(ms / 1000);
  now->tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
}

using Events = std::vector<std::pair<long long, StunUsageTimerReturn>>;
const StunUsageTimerReturn R = STUN_USAGE_TIMER_RETURN_RETRANSMIT;
const StunUsageTimerReturn T = STUN_USAGE_TIMER_RETURN_TIMEOUT;

class TimerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_now_ms = 0;
    stun_timer_set_clock(fake_clock);
  }
  void TearDown() override { stun_timer_set_clock(nullptr); }

  // Steps the clock 1 ms at a time and records every answer other than
  // "keep waiting", until the timer times out.
  Events run(StunTimer* timer) {
    Events events;
    for (; g_now_ms < 200000; g_now_ms++) {
      StunUsageTimerReturn r = stun_timer_refresh(timer);
      if (r == STUN_USAGE_TIMER_RETURN_SUCCESS) continue;
      events.emplace_back(g_now_ms, r);
      if (r == T) break;
    }
    return events;
  }
};

TEST_F(TimerTest, SchedulesOfTheAgent) {
  struct Case {
    const char* name;
    unsigned int delay, max;
    Events expected;
  } cases[] = {
      {"connectivity check 600 ms x 3", 600, 3, {{600, R}, {1800, R}, {4200, R}, {9000, T}}},
      {"discovery 200 ms x 3", 200, 3, {{200, R}, {600, R}, {1400, R}, {3000, T}}},
      {"keep-alive 1200 ms x 6", 1200, 6,
       {{1200, R}, {3600, R}, {8400, R}, {18000, R}, {37200, R}, {75600, R}, {152400, T}}},
  };
  for (const Case& c : cases) {
    g_now_ms = 0;
    StunTimer timer;
    stun_timer_start(&timer, c.delay, c.max);
    EXPECT_EQ(run(&timer), c.expected) << c.name;
  }
}

TEST_F(TimerTest, ReliableTimerTimesOutAtItsFirstExpiry) {
  StunTimer timer;
  stun_timer_start_reliable(&timer, STUN_TIMER_DEFAULT_RELIABLE_TIMEOUT);
  EXPECT_EQ(run(&timer), (Events{{7900, T}}));
}

TEST_F(TimerTest, RemainderCountsDownAndLateTicksDoNotDrift) {
  StunTimer timer;
  stun_timer_start(&timer, 600, 3);
  EXPECT_EQ(stun_timer_remainder(&timer), 600u);
  g_now_ms = 599;
  EXPECT_EQ(stun_timer_remainder(&timer), 1u);
  EXPECT_EQ(stun_timer_refresh(&timer), STUN_USAGE_TIMER_RETURN_SUCCESS);
  g_now_ms = 1000;  // 400 ms late
  EXPECT_EQ(stun_timer_remainder(&timer), 0u);
  EXPECT_EQ(stun_timer_refresh(&timer), R);
  // The next deadline is 600 + 1200 from the start, not 1200 from now.
  EXPECT_EQ(stun_timer_remainder(&timer), 800u);
  EXPECT_EQ(timer.retransmissions, 1u);
  EXPECT_EQ(timer.delay, 1200u);
}

TEST(TimerClockTest, RealClockIsMonotonic) {
  stun_timer_set_clock(nullptr);
  StunTimer timer;
  stun_timer_start(&timer, 60000, 3);
  unsigned int first = stun_timer_remainder(&timer);
  EXPECT_LE(first, 60000u);
  EXPECT_GT(first, 50000u);
  EXPECT_EQ(stun_timer_refresh(&timer), STUN_USAGE_TIMER_RETURN_SUCCESS);
  struct timespec mono;
  clock_gettime(CLOCK_MONOTONIC, &mono);
  // The deadline lies on the monotonic time line, a minute ahead.
  EXPECT_NEAR(static_cast<double>(timer.deadline.tv_sec), static_cast<double>(mono.tv_sec) + 60, 5);
}

}  // namespace
