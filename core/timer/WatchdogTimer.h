// Base class for objects that must notice silence: the owner kicks the
// watchdog on every sign of life, and its onTimeout runs on the loop thread
// when no kick came within the interval.
//
// The expiry reaches the owner through the weak reference given to start
// (the owner's own shared pointer), so an owner that is gone, or being
// destroyed on another thread, is never called. kick before start does
// nothing. Kicks after an expiry arm the watchdog again.
#ifndef CORE_TIMER_WATCHDOGTIMER_H_
#define CORE_TIMER_WATCHDOGTIMER_H_

#include <memory>
#include <mutex>

class Timer;

class WatchdogTimer {
 public:
  WatchdogTimer();
  virtual ~WatchdogTimer();
  WatchdogTimer(const WatchdogTimer&) = delete;
  WatchdogTimer& operator=(const WatchdogTimer&) = delete;

  // Stores the interval, makes a new timer (replacing a previous one) and
  // kicks. owner is the object itself, e.g. shared_from_this().
  void start(float seconds, std::weak_ptr<WatchdogTimer> owner);
  // Pushes the expiry to the interval after now.
  void kick();
  void stop();

 protected:
  virtual void onTimeout() = 0;

 private:
  std::mutex mutex_;  // never held while the timer's own lock is taken
  std::shared_ptr<Timer> timer_;
  float interval_ = 0.0f;
  std::weak_ptr<WatchdogTimer> owner_;
};

#endif  // CORE_TIMER_WATCHDOGTIMER_H_
