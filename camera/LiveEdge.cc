/*
 * arrived keeps the least delay from time stamp to arrival, and offset reads it back with the same
 * drift allowance.
 */
#include "camera/LiveEdge.h"

#include <algorithm>

void LiveEdge::arrived(double t, double now) {
  std::lock_guard<std::mutex> lock(mutex_);
  const double late = now - t;
  const bool anew = !seen_ || t < lastTime_;
  // With best_ 0.20 read 10 s ago the limit is 0.30, so a delay of 0.25 replaces it.
  if (anew || late <= best_ + kDrift * std::max(0.0, now - bestAt_)) {
    best_ = late;
    bestAt_ = now;
  }
  seen_ = true;
  lastTime_ = t;
}

std::optional<double> LiveEdge::offset(double now) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!seen_) return std::nullopt;
  return best_ + kDrift * std::max(0.0, now - bestAt_);
}
