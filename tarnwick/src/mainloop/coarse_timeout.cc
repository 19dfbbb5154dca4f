#include "mainloop/coarse_timeout.h"

#include <event2/event.h>
#include <time.h>

namespace {

// Beyond this the clocks are not behaving as expected; a longer wait would
// only hide it.
constexpr int64_t kMaxClockLagUs = 20000;

int64_t toMicroseconds(const timespec& t) {
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// Both clocks are read without a system call.
int64_t coarseClockLagUs() {
  timespec precise{}, coarse{};
  if (clock_gettime(CLOCK_MONOTONIC_COARSE, &coarse) != 0 ||
      clock_gettime(CLOCK_MONOTONIC, &precise) != 0) {
    return kMaxClockLagUs;
  }
  int64_t lag = toMicroseconds(precise) - toMicroseconds(coarse) + 1;
  if (lag < 0) return 0;
  return lag > kMaxClockLagUs ? kMaxClockLagUs : lag;
}

}  // namespace

int coarse_timeout_add(struct event* ev, int64_t microseconds) {
  if (microseconds < 0) microseconds = 0;
  // A pass under way holds an older time; the interval starts now.
  event_base_update_cache_time(event_get_base(ev));
  int64_t us = microseconds + (microseconds > 0 ? coarseClockLagUs() : 0);
  timeval tv;
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return event_add(ev, &tv);
}
