// The retransmission timer of STUN requests on the monotonic clock: a
// deadline, the current interval (doubled at every retransmission) and the
// count of retransmissions done against the caller's maximum. The clock can
// be replaced process-wide so the schedule can be tested without waiting.
#ifndef TARNWICK_STUN_USAGES_TIMER_H_
#define TARNWICK_STUN_USAGES_TIMER_H_

#include <sys/time.h>

typedef struct {
  struct timeval deadline;  // monotonic clock
  unsigned int delay;       // ms, current interval
  unsigned int retransmissions;
  unsigned int max_retransmissions;
} StunTimer;

typedef enum {
  STUN_USAGE_TIMER_RETURN_SUCCESS = 0,     // keep waiting
  STUN_USAGE_TIMER_RETURN_RETRANSMIT = 1,  // send again now
  STUN_USAGE_TIMER_RETURN_TIMEOUT = 2
} StunUsageTimerReturn;

// Intervals the agent uses (ms).
#define STUN_TIMER_DEFAULT_TIMEOUT 600
#define STUN_TIMER_DEFAULT_MAX_RETRANSMISSIONS 3
#define STUN_TIMER_DEFAULT_RELIABLE_TIMEOUT 7900

// Fills *now with the current monotonic time.
typedef void (*StunTimerClock)(struct timeval* now);
// Replaces the clock; null restores the monotonic clock.
void stun_timer_set_clock(StunTimerClock clock);

void stun_timer_start(StunTimer* timer, unsigned int initial_timeout,
                      unsigned int max_retransmissions);
// One interval, no retransmission (reliable transports).
void stun_timer_start_reliable(StunTimer* timer, unsigned int initial_timeout);
// Milliseconds until the deadline (rounded up), 0 when it has passed.
unsigned int stun_timer_remainder(const StunTimer* timer);
StunUsageTimerReturn stun_timer_refresh(StunTimer* timer);

#endif  // TARNWICK_STUN_USAGES_TIMER_H_
