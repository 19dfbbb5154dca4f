#include "camera/MPEG4FrameTiming.h"

#include <algorithm>
#include <limits>

MPEG4FrameTiming::MPEG4FrameTiming(double now)
    : frameTimer_(now), lastSeen_(-std::numeric_limits<double>::infinity()) {}

double MPEG4FrameTiming::noteLag(double t, double now, double liveOffset) {
  const double lag = now - t - liveOffset;
  if (lag > kCatchUpSeconds) catchingUp_ = true;
  return lag;
}

bool MPEG4FrameTiming::skip(double t, double now, std::optional<double> liveOffset) {
  // A step back is a new start, which only a shown picture makes.
  if (!liveOffset || t <= lastSeen_) return false;
  lastSeen_ = t;
  noteLag(t, now, *liveOffset);
  skipped_ = skipped_ || catchingUp_;
  return catchingUp_;
}

int MPEG4FrameTiming::delayMs(double t, double now, std::optional<double> liveOffset) {
  constexpr double kMinDelay = kMinDelayMs / 1000.0;
  double interval = t - lastTime_;
  // A stream's first time stamp is where it starts, not an interval.
  if (!shown_ || interval <= 0.0 || interval >= kMaxGapSeconds) {
    interval = lastInterval_;
  } else {
    lastInterval_ = interval;
  }
  if (liveOffset && (!shown_ || t > lastTime_)) {
    if (noteLag(t, now, *liveOffset) < kCatchUpSeconds / 4) catchingUp_ = false;
  } else {
    catchingUp_ = false;
  }
  lastSeen_ = t;
  lastTime_ = t;
  frameTimer_ += interval;
  // Skipped pictures' intervals are not waited for: the count starts anew.
  if (catchingUp_ || skipped_) frameTimer_ = std::min(frameTimer_, now);
  skipped_ = false;
  const double start = shown_ && now - lastDue_ < kMinDelay ? std::min(lastDue_, now) : now;
  shown_ = true;
  lastDue_ = std::max(frameTimer_, start + kMinDelay);
  return static_cast<int>((lastDue_ - now) * 1000.0 + 0.5);
}
