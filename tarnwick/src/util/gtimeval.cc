#include "util/gtimeval.h"

#include <sys/time.h>

void g_get_current_time(GTimeVal* result) {
  struct timeval now;
  gettimeofday(&now, nullptr);
  result->tv_sec = now.tv_sec;
  result->tv_usec = now.tv_usec;
}

void g_time_val_add(GTimeVal* time, uint64_t microseconds) {
  // Carry whole seconds first, so a large addition costs no loop.
  time->tv_sec += static_cast<long>(microseconds / 1000000);
  time->tv_usec += static_cast<long>(microseconds % 1000000);
  while (time->tv_usec >= 1000000) {
    time->tv_usec -= 1000000;
    time->tv_sec += 1;
  }
}
