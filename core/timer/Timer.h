// A one-shot or repeating timer on the event loop. Its callable runs on the
// loop thread. Made through the registry, always by the key "TimerLibevent":
//   papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent")
#ifndef CORE_TIMER_TIMER_H_
#define CORE_TIMER_TIMER_H_

#include <functional>

class Timer {
 public:
  // Arms again for the stored interval from now; clears expired.
  virtual void restart() = 0;
  // Stores the three and arms; an armed timer is re-armed with the new values.
  virtual void start(std::function<void()> callable, float seconds, bool repeat) = 0;
  // Disarms and drops the callable; no further call until started again.
  virtual void stop() = 0;
  // True once the timer fired since it was last armed.
  virtual bool expired() = 0;
  virtual ~Timer();
};

#endif  // CORE_TIMER_TIMER_H_
