/*
 * Checks that adding microseconds to a GTimeVal carries into the seconds, and that the current
 * time agrees with the system clock and keeps its microseconds below one million.
 */
#include "util/gtimeval.h"

#include <gtest/gtest.h>

#include <chrono>

namespace {

TEST(GTimeValTest, AddCarriesWholeSeconds) {
  struct Case {
    GTimeVal start;
    uint64_t add;
    GTimeVal expected;
  } cases[] = {
      {{5, 999999}, 1, {6, 0}},
      {{5, 0}, 999999, {5, 999999}},
      {{0, 500000}, 2500000, {3, 0}},
      {{10, 999999}, 999999, {11, 999998}},
      {{1, 1}, 0, {1, 1}},
  };
  // For example, 10 s 999999 us plus 999999 us has 1999998 us: one second is carried and 999998 us
  // remain.
  for (const Case& c : cases) {
    GTimeVal t = c.start;
    g_time_val_add(&t, c.add);
    EXPECT_EQ(t.tv_sec, c.expected.tv_sec) << c.start.tv_sec << "+" << c.add;
    EXPECT_EQ(t.tv_usec, c.expected.tv_usec) << c.start.tv_sec << "+" << c.add;
  }
}

TEST(GTimeValTest, CurrentTimeIsTheWallClock) {
  // Not std::time: it reads the coarse clock, which may still show the
  // previous second when the precise clock has passed it.
  auto seconds = [] {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  // Both bounds are cut to whole seconds like tv_sec, so a second that ends during the call still
  // passes.
  const auto before = seconds();
  GTimeVal now;
  g_get_current_time(&now);
  const auto after = seconds();
  EXPECT_GE(now.tv_sec, before);
  EXPECT_LE(now.tv_sec, after);
  EXPECT_GE(now.tv_usec, 0);
  EXPECT_LT(now.tv_usec, 1000000);
}

}  // namespace
