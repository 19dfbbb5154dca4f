// Wall-clock time values of the utility layer.
//
// GTimeVal has the layout of the system's time value (two longs). The
// microsecond field stays in [0, 1000000) when it starts so. For deadlines
// that must not follow clock changes, use the main loop's timers, which run
// on the monotonic clock.
#ifndef TARNWICK_UTIL_GTIMEVAL_H_
#define TARNWICK_UTIL_GTIMEVAL_H_

#include <cstdint>

struct GTimeVal {
  long tv_sec;
  long tv_usec;
};

// Fills the value with the current wall-clock time.
void g_get_current_time(GTimeVal* result);
// Adds microseconds, carrying whole seconds into tv_sec.
void g_time_val_add(GTimeVal* time, uint64_t microseconds);

#endif  // TARNWICK_UTIL_GTIMEVAL_H_
