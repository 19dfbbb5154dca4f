// When the refresh shows the next picture: each row is a series of
// pictures (presentation time, wall-clock time when shown) and the delays
// expected after each.
#include "camera/MPEG4FrameTiming.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

TEST(MPEG4FrameTimingTest, DelaysFollowTheStreamsIntervalsNeverBelow40Ms) {
  struct Shown {
    double time;  // presentation, seconds
    double now;   // wall clock, seconds after the stream opened
    int delayMs;
  };
  struct Case {
    const char* name;
    std::vector<Shown> shown;
  };
  const Case cases[] = {
      // A stream's first time stamp is no interval, however far from 0.
      {"first picture late in the stream", {{1.4, 0.0, 40}, {1.44, 0.04, 40}, {1.48, 0.08, 40}}},
      {"first picture at 0.5 s", {{0.5, 0.0, 40}, {0.6, 0.04, 100}}},
      {"every 40 ms", {{0.04, 0.0, 40}, {0.08, 0.04, 40}, {0.12, 0.08, 40}}},
      {"every 100 ms", {{0.1, 0.0, 40}, {0.2, 0.04, 100}, {0.3, 0.14, 100}}},
      {"closer than 40 ms", {{0.02, 0.0, 40}, {0.04, 0.04, 40}, {0.06, 0.08, 40}}},
      // A jump of 10 s or a step back reuses the last interval (100 ms).
      {"jump ahead", {{0.1, 0.0, 40}, {0.2, 0.04, 100}, {10.2, 0.14, 100}, {10.3, 0.24, 100}}},
      {"step back", {{0.1, 0.0, 40}, {0.2, 0.04, 100}, {0.15, 0.14, 100}}},
      // A refresh shown late catches up at 40 ms.
      {"late display", {{0.1, 0.0, 40}, {0.2, 0.04, 100}, {0.3, 0.5, 40}, {0.4, 0.54, 40}}},
      // A timer firing a little late (4 ms) is made up by the next delay,
      // so the pace stays 25 a second; lateness of 40 ms or more is not.
      {"timer late by 4 ms", {{0.04, 0.0, 40}, {0.08, 0.044, 36}, {0.12, 0.08, 40}, {0.16, 0.124, 36}}},
      {"timer late by 40 ms", {{0.04, 0.0, 40}, {0.08, 0.08, 40}, {0.12, 0.12, 40}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const double opened = 1000.0;
    MPEG4FrameTiming timing(opened);
    for (size_t i = 0; i < c.shown.size(); ++i) {
      EXPECT_EQ(timing.delayMs(c.shown[i].time, opened + c.shown[i].now), c.shown[i].delayMs) << "picture " << i;
    }
  }
}

}  // namespace
