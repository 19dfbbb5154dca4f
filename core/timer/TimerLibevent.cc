#include "core/timer/TimerLibevent.h"

#include <event2/event.h>

#include <string>
#include <utility>

#include "tarnwick/mainloop/coarse_timeout.h"
#include "core/registry/factory.h"
#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"

timeval timevalFromSeconds(float seconds) {
  constexpr double kMaxSeconds = 30.0 * 365 * 24 * 3600;
  timeval tv = {0, 0};
  if (!(seconds > 0.0f)) return tv;  // also NaN
  double value = seconds < kMaxSeconds ? static_cast<double>(seconds) : kMaxSeconds;
  tv.tv_sec = static_cast<time_t>(value);
  tv.tv_usec = static_cast<suseconds_t>((value - static_cast<double>(tv.tv_sec)) * 1000000.0);
  return tv;
}

TimerLibevent::TimerLibevent() = default;

TimerLibevent::~TimerLibevent() {
  // Off the loop thread event_free waits for a dispatch under way, which
  // only finds the holder's reference expired and returns.
  if (event_ != nullptr) event_free(event_);
  holder_.reset();
  callable_ = nullptr;
  g_main_context_unref(context_);
}

void TimerLibevent::start(std::function<void()> callable, float seconds, bool repeat) {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  callable_ = std::move(callable);
  interval_ = seconds;
  repeat_ = repeat;
  armLocked();
}

void TimerLibevent::restart() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  armLocked();
}

void TimerLibevent::armLocked() {
  if (event_ == nullptr) {
    std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();  // throws without one
    holder_ = LibeventCallback<TimerLibevent>::create(shared_from_this());
    event_ = event_new(env->getEventBase(), -1, 0, &TimerLibevent::onEvent, holder_.get());
    context_ = g_main_context_ref(env->getMainContext());
  }
  timeval tv = timevalFromSeconds(interval_);
  coarse_timeout_add(event_, int64_t{tv.tv_sec} * 1000000 + tv.tv_usec);
  expired_ = false;
  armed_ = true;
  ++generation_;
}

void TimerLibevent::stop() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (event_ == nullptr) return;
  // The non-blocking form: a dispatch of this event may be waiting for our
  // mutex on the loop thread; armed_ tells it to do nothing.
  event_del_noblock(event_);
  armed_ = false;
  ++generation_;
  callable_ = nullptr;
}

bool TimerLibevent::expired() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  return expired_;
}

void TimerLibevent::onEvent(int, short, void* arg) {
  auto* holder = static_cast<LibeventCallback<TimerLibevent>*>(arg);
  std::shared_ptr<TimerLibevent> timer = holder->lock();
  if (timer) timer->fire();
}

void TimerLibevent::fire() {
  std::lock_guard<std::recursive_mutex> lock(mutex_);
  if (!armed_) return;  // stopped after libevent had picked this dispatch
  expired_ = true;
  armed_ = false;
  std::uint64_t generation = generation_;
  if (callable_) {
    std::function<void()> callable = callable_;  // stop inside must not free it mid-call
    callGuarded(callable, "timer callable");
  }
  if (repeat_ && generation == generation_) armLocked();
}

void registerTimerLibevent() {
  static papa::registra<Timer, TimerLibevent, std::string, 0> timerLibevent("TimerLibevent");
}
