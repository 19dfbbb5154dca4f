#include "camera/MPEG4FrameTiming.h"

#include <algorithm>

MPEG4FrameTiming::MPEG4FrameTiming(double now) : frameTimer_(now) {}

int MPEG4FrameTiming::delayMs(double t, double now) {
  constexpr double kMinDelay = kMinDelayMs / 1000.0;
  double interval = t - lastTime_;
  // A stream's first time stamp is where it starts, not an interval.
  if (!shown_ || interval <= 0.0 || interval >= kMaxGapSeconds) {
    interval = lastInterval_;
  } else {
    lastInterval_ = interval;
  }
  lastTime_ = t;
  frameTimer_ += interval;
  const double start = shown_ && now - lastDue_ < kMinDelay ? std::min(lastDue_, now) : now;
  shown_ = true;
  lastDue_ = std::max(frameTimer_, start + kMinDelay);
  return static_cast<int>((lastDue_ - now) * 1000.0 + 0.5);
}
