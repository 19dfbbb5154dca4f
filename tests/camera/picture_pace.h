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

// 25 a second at most: any 25 gaps together last a second, less one
// refresh's lateness (under 40 ms, which the next delay makes up) and one
// delivery's lateness from the refresh to where the time was taken (the
// loop or a thread it posts to, under 40 ms). Load only lengthens gaps, so
// this holds on any machine.
// How many a second at least depends on the machine's speed and load, which
// bench/camera_mpeg4_bench measures; here the median gap only shows the
// pictures come as live video (at least 2 a second), not as a stall or a
// still picture now and then: on 2 cores busy with other tests, decoding
// kept about 6 a second. Not under the thread or address sanitizer, whose
// decoding is far slower.
inline void expectPace(const std::vector<std::chrono::steady_clock::time_point>& shown) {
  using std::chrono::milliseconds;
  constexpr size_t kWindow = 25;
  std::vector<std::chrono::steady_clock::duration> gaps;
  for (size_t i = 1; i < shown.size(); ++i) gaps.push_back(shown[i] - shown[i - 1]);
  ASSERT_GE(gaps.size(), kWindow);
  for (size_t i = 0; i + kWindow <= gaps.size(); ++i) {
    std::chrono::steady_clock::duration window{};
    for (size_t k = i; k < i + kWindow; ++k) window += gaps[k];
    EXPECT_GE(window, milliseconds(1000 - 40 - 40))
        << "gaps from picture " << i << ": "
        << std::chrono::duration_cast<milliseconds>(window).count() << " ms";
  }
  // Decoding under the thread or address sanitizer runs below 20 a second.
  if (testsupport::kThreadSanitizer || testsupport::kAddressSanitizer) return;
  std::sort(gaps.begin(), gaps.end());
  EXPECT_LE(gaps[gaps.size() / 2], milliseconds(500));
}

}  // namespace picturepace

#endif  // TESTS_CAMERA_PICTURE_PACE_H_
