#include "platform/ui/ScrollViewVelocity.h"

namespace platform {

void ScrollViewVelocity::reset(double position, double time) {
  samples_.clear();
  samples_.push_back({position, time});
}

void ScrollViewVelocity::add(double position, double time) {
  samples_.push_back({position, time});
  while (samples_.size() > 2 && time - samples_[1].time > kWindow) samples_.pop_front();
}

double ScrollViewVelocity::perSecond() const {
  if (samples_.size() < 2) return 0;
  const Sample& last = samples_.back();
  const Sample& first = samples_.front();
  // The oldest kept sample may lie just outside the window: it is the start
  // of the first move inside it.
  if (last.time - samples_[samples_.size() - 2].time > kWindow) return 0;
  const double span = last.time - first.time;
  if (span <= 0) return 0;
  return (last.position - first.position) / span;
}

}  // namespace platform
