/*
 * Checks the integers drawn by g_random_int_range: they lie in the range from begin up to but not
 * including end, an empty or reversed range gives begin, and a seed makes the sequence repeatable.
 * Most tests take their numbers in batches through draw(). The seed outlives a single call, so the
 * fixture clears it after each test.
 */
#include "util/grandom.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

class GRandomTest : public ::testing::Test {
 protected:
  // A seed left set here would carry over into the next test run in the same process.
  void TearDown() override { g_random_clear_seed(); }
};

std::vector<int32_t> draw(int n, int32_t begin, int32_t end) {
  std::vector<int32_t> values;
  for (int i = 0; i < n; ++i) values.push_back(g_random_int_range(begin, end));
  return values;
}

TEST_F(GRandomTest, StaysInRangeAndReachesEveryValue) {
  struct Case {
    int32_t begin;
    int32_t end;
  } cases[] = {{0, 1}, {0, 7}, {-3, 3}, {100, 110}};
  for (bool seeded : {false, true}) {
    if (seeded) g_random_set_seed(7);
    for (const Case& c : cases) {
      std::set<int32_t> seen;
      for (int32_t v : draw(2000, c.begin, c.end)) {
        ASSERT_GE(v, c.begin);
        ASSERT_LT(v, c.end);
        seen.insert(v);
      }
      // The end is exclusive: -3..3 has to give exactly the six values -3 to 2.
      EXPECT_EQ(seen.size(), static_cast<size_t>(c.end - c.begin)) << c.begin << ".." << c.end;
    }
  }
}

TEST_F(GRandomTest, FullWidthRangeDoesNotOverflow) {
  std::set<int32_t> seen;
  // The width of this range, 2^32 - 1, does not fit in an int32_t.
  for (int32_t v : draw(64, INT32_MIN, INT32_MAX)) {
    EXPECT_LT(v, INT32_MAX);
    seen.insert(v);
  }
  // At least 61 of the 64 draws must differ, which leaves room for three chance repeats.
  EXPECT_GT(seen.size(), 60u);
  EXPECT_GT(*seen.rbegin(), 0);
  EXPECT_LT(*seen.begin(), 0);
}

TEST_F(GRandomTest, EmptyRangeGivesBegin) {
  EXPECT_EQ(g_random_int_range(5, 5), 5);
  EXPECT_EQ(g_random_int_range(5, 2), 5);
}

TEST_F(GRandomTest, SeedHookRepeatsTheSequenceAndUnseededDoesNot) {
  g_random_set_seed(1234);
  std::vector<int32_t> first = draw(32, 0, 1 << 30);
  g_random_set_seed(1234);
  EXPECT_EQ(draw(32, 0, 1 << 30), first);
  g_random_set_seed(1235);
  EXPECT_NE(draw(32, 0, 1 << 30), first);

  // Unseeded numbers do not follow the C library's generator: reseeding it
  // does not repeat them.
  g_random_clear_seed();
  std::srand(1);
  std::vector<int32_t> a = draw(32, 0, 1 << 30);
  std::srand(1);
  std::vector<int32_t> b = draw(32, 0, 1 << 30);
  EXPECT_NE(a, b);
  EXPECT_NE(a, first);
}

}  // namespace
