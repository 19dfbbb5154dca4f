// The pace a live decoder shows pictures at, checked on the times they
// reached the callback.
#ifndef TESTS_CAMERA_PICTURE_PACE_H_
#define TESTS_CAMERA_PICTURE_PACE_H_

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "support/sanitizers.h"

namespace picturepace {

// 25 a second at most (any ten gaps together last 400 ms, less one timer's
// lateness, which the next delay makes up) and 20 at least (the median gap;
// a loaded machine may stall a gap or two), except under ThreadSanitizer.
inline void expectPace(const std::vector<std::chrono::steady_clock::time_point>& shown) {
  using std::chrono::milliseconds;
  std::vector<std::chrono::steady_clock::duration> gaps;
  for (size_t i = 1; i < shown.size(); ++i) gaps.push_back(shown[i] - shown[i - 1]);
  ASSERT_GE(gaps.size(), 10u);
  for (size_t i = 0; i + 10 <= gaps.size(); ++i) {
    std::chrono::steady_clock::duration ten{};
    for (size_t k = i; k < i + 10; ++k) ten += gaps[k];
    EXPECT_GE(ten, milliseconds(360)) << "gaps from picture " << i;
  }
  if (testsupport::kThreadSanitizer) return;  // decoding there runs far below 20 a second
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LE(gaps[gaps.size() / 2], milliseconds(50));
}

}  // namespace picturepace

#endif  // TESTS_CAMERA_PICTURE_PACE_H_
