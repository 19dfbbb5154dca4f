/*
 * Builds timers and files them with the current main loop, which does the firing. Both schedule
 * functions end in start(), where the first due time is the loop clock's now plus the interval.
 * The loop is held weakly, so after it has gone invalidate() just clears the flag.
 */
#include "platform/Timer.h"

#include <algorithm>

#include "platform/MainLoop.h"

namespace platform {

namespace {
// A repeating timer needs some interval, or one pass would never end.
constexpr double kMinimumRepeat = 1e-4;
}  // namespace

// A one-shot timer may have interval 0, and a negative one becomes 0; a repeating timer asked for
// 0 gets 0.0001.
Timer::Timer(double interval, bool repeats, bool owned, std::weak_ptr<const void> owner, Callback callback)
    : interval_(repeats ? std::max(interval, kMinimumRepeat) : std::max(interval, 0.0)),
      repeats_(repeats),
      owned_(owned),
      owner_(std::move(owner)),
      callback_(std::move(callback)) {}

std::shared_ptr<Timer> Timer::schedule(double interval, bool repeats, std::weak_ptr<const void> owner,
                                       Callback callback) {
  return start(std::shared_ptr<Timer>(new Timer(interval, repeats, true, std::move(owner), std::move(callback))));
}

std::shared_ptr<Timer> Timer::scheduleUnowned(double interval, bool repeats, Callback callback) {
  return start(std::shared_ptr<Timer>(new Timer(interval, repeats, false, {}, std::move(callback))));
}

std::shared_ptr<Timer> Timer::start(std::shared_ptr<Timer> timer) {
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  if (!loop) {
    timer->valid_.store(false);
    return timer;
  }
  // Set before filing: a callback that invalidates its timer must find the loop here.
  timer->loop_ = loop;
  loop->addTimer(timer, loop->clock().now() + timer->interval_);
  return timer;
}

void Timer::invalidate() {
  valid_.store(false);
  if (std::shared_ptr<MainLoop> loop = loop_.lock()) loop->removeTimer(*this);
}

}  // namespace platform
