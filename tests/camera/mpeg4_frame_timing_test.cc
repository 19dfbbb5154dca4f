// When the refresh shows the next picture: each row is a series of
// pictures (presentation time, wall-clock time when shown) and the delays
// expected after each; and how live pictures catch up after a stall.
#include "camera/LiveEdge.h"
#include "camera/MPEG4FrameTiming.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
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
    // A live stream that is not behind (its packets came in at their
    // times) is paced as a file is.
    const double opened = 1000.0;
    for (const std::optional<double> liveOffset : {std::optional<double>(), std::optional<double>(opened)}) {
      SCOPED_TRACE(std::string(c.name) + (liveOffset ? ", live" : ", file"));
      MPEG4FrameTiming timing(opened);
      for (size_t i = 0; i < c.shown.size(); ++i) {
        const double now = opened + c.shown[i].now;
        EXPECT_FALSE(timing.skip(c.shown[i].time, now, liveOffset)) << "picture " << i;
        EXPECT_EQ(timing.delayMs(c.shown[i].time, now, liveOffset), c.shown[i].delayMs) << "picture " << i;
        EXPECT_FALSE(timing.catchingUp()) << "picture " << i;
      }
    }
  }
}

// A camera's stream of 25 pictures a second, each arriving 0.5 s after
// the stream opened plus its own time (after a probe's burst: all that
// came before it arrive at its end), shown by a refresh that runs when the
// timing says and, once, stalls (a busy loop) for some seconds. The reader
// takes each picture in as it arrives, or at the stall's end when it came
// during the stall (its queue is full). Every picture taken in waits (the
// decoder keeps up), and the refresh takes them as the decoder's refresh
// does: the oldest, skipped for the next while the timing says so. The lag
// is how long after its arrival the shown picture is on screen.
struct Stream {
  bool live;
  double burstSeconds;
  double stallAt;
  double stallSeconds;
  double clockRate;  // of the camera's clock against ours
  double seconds;    // of viewing
};

struct Viewing {
  double worstLagAfter = 0.0;  // from caughtUp on
  double caughtUp = -1.0;      // seconds after the stall when the lag fell under the bound
  double lastLag = 0.0;
  int shownLastSecond = 0;
  int skipped = 0;
  bool catchingUpAtEnd = false;
};

Viewing view(const Stream& s) {
  const double opened = 1000.0;
  const double interval = 0.04;
  auto arrival = [&](int i) { return std::max(opened + 0.5 + i * interval, opened + 0.5 + s.burstSeconds); };
  const double stallStart = opened + s.stallAt;
  const double stallEnd = stallStart + s.stallSeconds;
  auto taken = [&](int i) {
    const double a = arrival(i);
    return a >= stallStart && a < stallEnd ? stallEnd : a;
  };
  // A camera whose clock runs slower stamps that much less.
  auto stamp = [&](int i) { return 7.0 + i * interval * s.clockRate; };
  MPEG4FrameTiming timing(opened);
  LiveEdge edge;
  Viewing v;
  const double end = opened + s.seconds;
  bool stalled = false;
  int read = 0;  // pictures the reader took in
  int next = 0;  // the oldest picture not yet shown or skipped
  for (double now = opened + 0.04; now < end;) {
    if (!stalled && now >= stallStart) {
      stalled = true;
      now = stallEnd;
    }
    for (; taken(read) <= now; ++read) {
      if (s.live) edge.arrived(stamp(read), taken(read));
    }
    if (next >= read) {
      now += 0.04;  // nothing waits: the refresh polls
      continue;
    }
    const std::optional<double> offset = edge.offset(now);
    int shown = next++;
    while (next < read && timing.skip(stamp(shown), now, offset)) {
      shown = next++;
      v.skipped++;
    }
    const int delayMs = timing.delayMs(stamp(shown), now, offset);
    const double lag = now - arrival(shown);
    if (now >= stallEnd && v.caughtUp < 0.0 && lag < MPEG4FrameTiming::kCatchUpSeconds) v.caughtUp = now - stallEnd;
    if (v.caughtUp >= 0.0) v.worstLagAfter = std::max(v.worstLagAfter, lag);
    if (now >= end - 1.0) v.shownLastSecond++;
    v.lastLag = lag;
    now += delayMs / 1000.0;
  }
  v.catchingUpAtEnd = timing.catchingUp();
  return v;
}

TEST(MPEG4FrameTimingTest, LivePicturesThatFellBehindCatchUp) {
  struct Case {
    const char* name;
    Stream stream;
    bool skips;
    double lastLagAtLeast;  // seconds; the lag at the end
    double lastLagBelow;
  };
  const Case cases[] = {
      {"live, no stall", {true, 0.0, 5.0, 0.0, 1.0, 30.0}, false, 0.0, 0.05},
      {"live, 3 s stall", {true, 0.0, 5.0, 3.0, 1.0, 30.0}, true, 0.0, 0.05},
      {"live, 6 s stall", {true, 0.0, 5.0, 6.0, 1.0, 30.0}, true, 0.0, 0.05},
      // Longer than the gap that counts as a jump.
      {"live, 12 s stall", {true, 0.0, 5.0, 12.0, 1.0, 40.0}, true, 0.0, 0.05},
      // A stall shorter than the bound is a lag to live with.
      {"live, 0.4 s stall", {true, 0.0, 5.0, 0.4, 1.0, 30.0}, false, 0.35, 0.45},
      // Two seconds of pictures held while the input was probed: the
      // first ones shown are that far behind, though nothing stalled.
      {"live, probe's burst of 2 s", {true, 2.0, 5.0, 0.0, 1.0, 30.0}, true, 0.0, 0.05},
      // The camera's clock slower than ours: its pictures seem to lag
      // more and more, but nothing waits; none is skipped.
      {"live, camera clock 0.5 % slow", {true, 0.0, 5.0, 0.0, 0.995, 400.0}, false, 0.0, 0.05},
      // A file is shown whole, however late.
      {"file, 6 s stall", {false, 0.0, 5.0, 6.0, 1.0, 30.0}, false, 5.9, 6.1},
      {"file, probe's burst of 2 s", {false, 2.0, 5.0, 0.0, 1.0, 30.0}, false, 1.9, 2.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Viewing v = view(c.stream);
    EXPECT_EQ(v.skipped > 0, c.skips) << v.skipped << " skipped";
    EXPECT_FALSE(v.catchingUpAtEnd);
    EXPECT_GE(v.lastLag, c.lastLagAtLeast);
    EXPECT_LT(v.lastLag, c.lastLagBelow);
    // Once near the live stream, at the stream's own pace again.
    EXPECT_NEAR(v.shownLastSecond, 25, 1);
    if (c.stream.live && c.stream.stallSeconds > MPEG4FrameTiming::kCatchUpSeconds) {
      ASSERT_GE(v.caughtUp, 0.0) << "never caught up";
      EXPECT_LT(v.caughtUp, 1.0);
      // Caught up for good: the sound beside the pictures plays on.
      EXPECT_LT(v.worstLagAfter, MPEG4FrameTiming::kCatchUpSeconds / 4);
    }
  }
}

// The live offset: the least lateness of the packets read, rising slowly.
TEST(LiveEdgeTest, TheOffsetIsThePromptestPacketsLateness) {
  struct Read {
    double time;  // the packet's time stamp
    double now;   // when read
  };
  struct Case {
    const char* name;
    std::vector<Read> reads;
    double at;
    std::optional<double> offset;
  };
  const Case cases[] = {
      {"nothing read", {}, 10.0, std::nullopt},
      {"one packet", {{1.0, 101.0}}, 101.0, 100.0},
      // A backlog read late leaves the offset of the packets read as they came.
      {"a backlog", {{1.0, 101.0}, {1.04, 101.04}, {1.08, 105.0}, {1.12, 105.0}}, 105.0, 100.0 + 0.01 * 3.96},
      {"a burst first", {{1.0, 103.0}, {1.04, 103.0}, {4.0, 104.0}, {4.04, 104.04}}, 104.04, 100.0},
      // The least rises at 1 % of the time since it was read.
      {"ten seconds on", {{1.0, 101.0}, {11.0, 111.5}}, 111.0, 100.1},
      {"a step back starts anew", {{9.0, 101.0}, {1.0, 103.0}}, 103.0, 102.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LiveEdge edge;
    for (const Read& r : c.reads) edge.arrived(r.time, r.now);
    const std::optional<double> offset = edge.offset(c.at);
    ASSERT_EQ(offset.has_value(), c.offset.has_value());
    if (offset) {
      EXPECT_NEAR(*offset, *c.offset, 1e-9);
    }
  }
}

}  // namespace
