/*
 * Detects silence with a one-shot timer: start installs a fresh one and kicks, each kick re-arms
 * it for the full interval, and expiry calls onTimeout if the owner still exists.
 */
#include "core/timer/WatchdogTimer.h"

#include <string>
#include <utility>

#include "core/registry/factory.h"
#include "core/timer/Timer.h"

WatchdogTimer::WatchdogTimer() = default;

WatchdogTimer::~WatchdogTimer() { stop(); }

void WatchdogTimer::start(float seconds, std::weak_ptr<WatchdogTimer> owner) {
  std::shared_ptr<Timer> fresh = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  std::shared_ptr<Timer> previous;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    previous = std::move(timer_);
    timer_ = std::move(fresh);
    interval_ = seconds;
    owner_ = std::move(owner);
  }
  // Stopped after mutex_ is released: the stop may wait for a running onTimeout, which may itself
  // kick and need mutex_.
  if (previous) previous->stop();
  kick();
}

void WatchdogTimer::kick() {
  std::shared_ptr<Timer> timer;
  std::weak_ptr<WatchdogTimer> owner;
  float interval;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!timer_) return;
    timer = timer_;
    owner = owner_;
    interval = interval_;
  }
  timer->start(
      [owner] {
        if (std::shared_ptr<WatchdogTimer> self = owner.lock()) self->onTimeout();
      },
      interval, false);
}

// Leaves timer_ in place, so a later kick arms it again.
void WatchdogTimer::stop() {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    timer = timer_;
  }
  if (timer) timer->stop();
}
