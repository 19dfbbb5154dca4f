#include "stun/usages/timer.h"

#include <time.h>

#include <atomic>

namespace {

void monotonic_now(struct timeval* now) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  now->tv_sec = ts.tv_sec;
  now->tv_usec = ts.tv_nsec / 1000;
}

std::atomic<StunTimerClock> g_clock{monotonic_now};

void add_delay(struct timeval* tv, unsigned int ms) {
  tv->tv_sec += ms / 1000;
  tv->tv_usec += (ms % 1000) * 1000;
  if (tv->tv_usec >= 1000000) {
    tv->tv_usec -= 1000000;
    tv->tv_sec++;
  }
}

}  // namespace

void stun_timer_set_clock(StunTimerClock clock) {
  g_clock.store(clock != nullptr ? clock : monotonic_now);
}

void stun_timer_start(StunTimer* timer, unsigned int initial_timeout,
                      unsigned int max_retransmissions) {
  g_clock.load()(&timer->deadline);
  add_delay(&timer->deadline, initial_timeout);
  timer->delay = initial_timeout;
  timer->retransmissions = 0;
  timer->max_retransmissions = max_retransmissions;
}

void stun_timer_start_reliable(StunTimer* timer, unsigned int initial_timeout) {
  stun_timer_start(timer, initial_timeout, 0);
}

unsigned int stun_timer_remainder(const StunTimer* timer) {
  struct timeval now;
  g_clock.load()(&now);
  long long us = (static_cast<long long>(timer->deadline.tv_sec) - now.tv_sec) * 1000000LL +
                 (timer->deadline.tv_usec - now.tv_usec);
  if (us <= 0) return 0;
  return static_cast<unsigned int>((us + 999) / 1000);
}

StunUsageTimerReturn stun_timer_refresh(StunTimer* timer) {
  if (stun_timer_remainder(timer) > 0) return STUN_USAGE_TIMER_RETURN_SUCCESS;
  if (timer->retransmissions >= timer->max_retransmissions) return STUN_USAGE_TIMER_RETURN_TIMEOUT;
  // The next deadline counts from the old one, so late ticks do not drift.
  timer->delay *= 2;
  add_delay(&timer->deadline, timer->delay);
  timer->retransmissions++;
  return STUN_USAGE_TIMER_RETURN_RETRANSMIT;
}
