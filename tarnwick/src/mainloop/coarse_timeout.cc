#include "tarnwick/mainloop/coarse_timeout.h"

#include <event2/event.h>
#include <time.h>

namespace {

// Beyond this the clocks are not behaving as expected; a longer wait would
// only hide it. Generous: a thread preempted between the two readings below
// needs the whole pause added.
constexpr int64_t kMaxClockLagUs = 250000;

int64_t toMicroseconds(const timespec& t) {
  return int64_t{t.tv_sec} * 1000000 + t.tv_nsec / 1000;
}

// Read without a system call; -1 when the clock cannot be read.
int64_t nowUs(clockid_t clock) {
  timespec t{};
  return clock_gettime(clock, &t) == 0 ? toMicroseconds(t) : -1;
}

}  // namespace

int coarse_timeout_add(struct event* ev, int64_t microseconds) {
  if (microseconds < 0) microseconds = 0;
  // A pass under way holds an older time; the interval starts now. The
  // base's new cached time is taken after `coarse`, so lengthening the
  // interval by precise - coarse (precise read afterwards) makes it end no
  // earlier than `microseconds` after `precise`, even when the thread was
  // preempted in between.
  const int64_t coarse = nowUs(CLOCK_MONOTONIC_COARSE);
  event_base_update_cache_time(event_get_base(ev));
  int64_t us = microseconds;
  if (microseconds > 0) {
    const int64_t precise = nowUs(CLOCK_MONOTONIC);
    int64_t lag = coarse < 0 || precise < 0 ? kMaxClockLagUs : precise - coarse + 1;
    if (lag < 0) lag = 0;
    us += lag > kMaxClockLagUs ? kMaxClockLagUs : lag;
  }
  timeval tv;
  tv.tv_sec = static_cast<time_t>(us / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
  return event_add(ev, &tv);
}
