/*
 * Reads the host's clocks, and moves a virtual clock by stepping through its listener's due timers
 * before settling on the target time.
 */
#include "platform/Clock.h"

#include <algorithm>
#include <chrono>

namespace platform {

double RealClock::now() const {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

double RealClock::wallTime() const {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

VirtualClock::VirtualClock(double wallStart) : wallStart_(wallStart) {}

void VirtualClock::attach(ClockListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  listener_ = listener;
}

void VirtualClock::detach(ClockListener* listener) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (listener_ == listener) listener_ = nullptr;
}

void VirtualClock::advance(double seconds) {
  const double target = now_.load() + std::max(0.0, seconds);
  for (;;) {
    ClockListener* listener;
    {
      // Read anew each round and released before the calls below, so a callback may itself attach
      // or detach without a deadlock.
      std::lock_guard<std::mutex> lock(mutex_);
      listener = listener_;
    }
    if (!listener) break;
    std::optional<double> due = listener->nextDue();
    if (!due || *due > target) break;
    // An overdue timer must not turn time back: at 5, one due at 3 fires with now() still 5.
    now_.store(std::max(now_.load(), *due));
    listener->fireOneDue();
  }
  now_.store(target);
}

}  // namespace platform
