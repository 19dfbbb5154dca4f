// Arming libevent timeouts so they never end early.
//
// The main loop's event base keeps time on the coarse monotonic clock (it is
// made without the precise-timer flag, so no kernel timer is re-armed on
// every pass). That clock lags the precise one by up to a tick, and the
// base measures a timeout from its cached time of the pass. A timeout armed
// with coarse_timeout_add is measured from now and lengthened by the lag of
// this moment, so it fires no earlier than its interval on the precise
// clock, also when the thread is preempted while arming it. An interval of
// 0 means "next pass" and is not lengthened.
#ifndef TARNWICK_MAINLOOP_COARSE_TIMEOUT_H_
#define TARNWICK_MAINLOOP_COARSE_TIMEOUT_H_

#include <cstdint>

struct event;

// event_add for a timer event: `microseconds` from now (negative counts as
// 0). Returns event_add's result.
int coarse_timeout_add(struct event* ev, int64_t microseconds);

#endif  // TARNWICK_MAINLOOP_COARSE_TIMEOUT_H_
