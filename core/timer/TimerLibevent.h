// The Timer of the core: a libevent timer event on the runtime object's base.
//
// Invariants:
// - The event is made at the first arming (which needs a runtime object) and
//   holds a reference to that object's main context, so the event base
//   outlives the event without keeping the runtime object itself.
// - One recursive mutex covers start, restart, stop, expired and the whole
//   expiry including the call, so a start or stop from another thread waits
//   for a running callable, and the callable may start, restart or stop its
//   own timer.
// - After stop (also from inside the callable) the callable is not called
//   again until the next start; a dispatch that was already under way when
//   stop ran does nothing.
// - The expiry holds a shared pointer to the timer, so the callable may drop
//   the last other reference; the timer then goes after the call returns.
// - Nothing the callable throws leaves the loop's callback.
#ifndef CORE_TIMER_TIMERLIBEVENT_H_
#define CORE_TIMER_TIMERLIBEVENT_H_

#include <sys/time.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "tarnwick/mainloop/gmaincontext.h"
#include "core/runtime/LibeventCallback.h"
#include "core/timer/Timer.h"

struct event;

class TimerLibevent : public Timer, public std::enable_shared_from_this<TimerLibevent> {
 public:
  TimerLibevent();
  ~TimerLibevent() override;
  TimerLibevent(const TimerLibevent&) = delete;
  TimerLibevent& operator=(const TimerLibevent&) = delete;

  void restart() override;
  void start(std::function<void()> callable, float seconds, bool repeat) override;
  void stop() override;
  bool expired() override;

 private:
  static void onEvent(int fd, short what, void* arg);
  void fire();
  void armLocked();

  event* event_ = nullptr;
  float interval_ = 0.0f;
  std::function<void()> callable_;
  bool expired_ = false;
  bool repeat_ = false;
  bool armed_ = false;
  std::uint64_t generation_ = 0;  // bumped by every arming and stop
  std::recursive_mutex mutex_;
  std::shared_ptr<LibeventCallback<TimerLibevent>> holder_;
  GMainContext* context_ = nullptr;  // one reference, for the event's base
};

// Seconds as a time value: whole seconds truncated, the rest in microseconds
// truncated. Negative and NaN give zero; huge values are capped at 30 years.
timeval timevalFromSeconds(float seconds);

// Registers TimerLibevent under "TimerLibevent" (once per process).
void registerTimerLibevent();

#endif  // CORE_TIMER_TIMERLIBEVENT_H_
