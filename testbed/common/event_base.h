// The event base of every simulated program. It keeps precise time: delays,
// idle time-outs and keep-alive intervals are knobs that tests measure, and
// libevent's default coarse clock may end them a few milliseconds early.
#ifndef TESTBED_COMMON_EVENT_BASE_H_
#define TESTBED_COMMON_EVENT_BASE_H_

struct event_base;

namespace testbed {

// Null when libevent cannot make one.
event_base* newPreciseEventBase();

}  // namespace testbed

#endif  // TESTBED_COMMON_EVENT_BASE_H_
