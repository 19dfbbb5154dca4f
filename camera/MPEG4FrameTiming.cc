#include "camera/MPEG4FrameTiming.h"

MPEG4FrameTiming::MPEG4FrameTiming(double now) : frameTimer_(now) {}

int MPEG4FrameTiming::delayMs(double t, double now) {
  double interval = t - lastTime_;
  // A stream's first time stamp is where it starts, not an interval.
  if (!shown_ || interval <= 0.0 || interval >= kMaxGapSeconds) {
    interval = lastInterval_;
  } else {
    lastInterval_ = interval;
  }
  lastTime_ = t;
  shown_ = true;
  frameTimer_ += interval;
  double delay = frameTimer_ - now;
  if (delay < 0.01) delay = 0.01;
  int ms = static_cast<int>(delay * 1000.0 + 0.5);
  return ms < kMinDelayMs ? kMinDelayMs : ms;
}
