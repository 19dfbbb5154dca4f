/*
 * Runs posted tasks and due timers on the thread that created the loop. A pass swaps the queue out
 * under mutex_, runs that batch unlocked, then fires due timers one at a time; between passes
 * wait() sleeps until a post, a new timer, quit, stop or a deadline. Callbacks run without mutex_
 * held, so they may call back into the loop. Stopping is final, whether it comes from run()
 * ending, a newer create() or destruction.
 */
#include "platform/MainLoop.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <string>

#include "platform/Log.h"

namespace platform {

namespace {
std::mutex g_currentMutex;
std::weak_ptr<MainLoop> g_current;
std::atomic<std::thread::id> g_mainThread{};

// Keeps an exception from ending the pass: it is logged under the label `what`, and the caller
// goes on to the next task or timer.
void runGuarded(const std::function<void()>& fn, const char* what) {
  try {
    fn();
  } catch (const std::exception& e) {
    Log::write(std::string("main loop: ") + what + " threw: " + e.what());
  } catch (...) {
    Log::write(std::string("main loop: ") + what + " threw a non-standard exception");
  }
}

// How often runUntil looks at its condition while nothing else wakes it.
constexpr std::chrono::milliseconds kRecheck(2);

// Takes seconds as a distance from the steady clock's epoch: 12.5 is the point 12.5 s after it.
std::chrono::steady_clock::time_point steadyPoint(double seconds) {
  using namespace std::chrono;
  return steady_clock::time_point(duration_cast<steady_clock::duration>(duration<double>(seconds)));
}
}  // namespace

std::shared_ptr<MainLoop> MainLoop::create(std::shared_ptr<Clock> clock) {
  if (!clock) clock = std::make_shared<RealClock>();
  std::shared_ptr<MainLoop> loop(new MainLoop(std::move(clock)));
  std::shared_ptr<MainLoop> previous;
  {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    previous = g_current.lock();
    g_current = loop;
    g_mainThread.store(loop->thread_);
  }
  // Done after g_currentMutex is released: stopping destroys queued tasks, and a destructor that
  // asks for current() would otherwise lock the same mutex twice. For the same reason `previous`
  // is declared outside the block, as its release may run ~MainLoop.
  if (previous) previous->stop();
  loop->clock_->attach(loop.get());
  return loop;
}

std::shared_ptr<MainLoop> MainLoop::current() {
  std::lock_guard<std::mutex> lock(g_currentMutex);
  return g_current.lock();
}

bool MainLoop::isMainThread() { return g_mainThread.load() == std::this_thread::get_id(); }

MainLoop::MainLoop(std::shared_ptr<Clock> clock) : clock_(std::move(clock)), thread_(std::this_thread::get_id()) {}

MainLoop::~MainLoop() {
  {
    std::lock_guard<std::mutex> lock(g_currentMutex);
    // The registry's weak pointer has already expired; clear the main thread
    // unless a newer loop took over.
    if (g_current.expired()) g_mainThread.store(std::thread::id());
  }
  stop();
  // The clock was given a raw pointer by attach() and, being shared, can outlive the loop.
  clock_->detach(this);
}

bool MainLoop::post(Task task) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return false;
    tasks_.push_back(std::move(task));
  }
  wake_.notify_one();
  return true;
}

void MainLoop::run() {
  if (std::this_thread::get_id() != thread_) {
    Log::write("main loop: run called off the main thread");
    return;
  }
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (quitRequested_ || stopped_) break;
    }
    runPass();
    wait(std::nullopt);
  }
  stop();
}

void MainLoop::quit() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    quitRequested_ = true;
  }
  wake_.notify_all();
}

bool MainLoop::isStopped() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return stopped_;
}

void MainLoop::stop() {
  std::deque<Task> dropped;
  std::map<std::pair<double, unsigned long long>, std::shared_ptr<Timer>> timers;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopped_ = true;
    dropped.swap(tasks_);
    timers.swap(timers_);
  }
  wake_.notify_all();
  for (auto& entry : timers) entry.second->valid_.store(false);
  // Both are destroyed here, outside the lock: a dropped task's destructor
  // may tell a waiting thread that it will never run.
}

std::size_t MainLoop::runPending() {
  if (std::this_thread::get_id() != thread_) {
    Log::write("main loop: runPending called off the main thread");
    return 0;
  }
  return runPass();
}

bool MainLoop::runUntil(const std::function<bool()>& done, double timeoutSeconds) {
  if (std::this_thread::get_id() != thread_) {
    Log::write("main loop: runUntil called off the main thread");
    return false;
  }
  const auto deadline =
      std::chrono::steady_clock::now() +
      std::chrono::duration_cast<std::chrono::steady_clock::duration>(std::chrono::duration<double>(timeoutSeconds));
  for (;;) {
    if (done()) return true;
    if (isStopped()) return false;
    runPass();
    if (done()) return true;
    const auto now = std::chrono::steady_clock::now();
    if (now >= deadline) return false;
    // `done` may turn on another thread without a post: look again soon.
    wait(std::min(deadline, now + kRecheck));
  }
}

bool MainLoop::hasPendingTasks() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return !tasks_.empty();
}

std::size_t MainLoop::runPass() {
  std::deque<Task> batch;
  unsigned long long timersBefore;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) return 0;
    batch.swap(tasks_);
    // Timers filed from here on, by this pass's tasks or by a repeating timer filing itself again,
    // get this sequence or a higher one and wait for a later pass.
    timersBefore = nextSequence_;
  }
  std::size_t ran = 0;
  for (auto& task : batch) {
    runGuarded(task, "a task");
    ++ran;
  }
  // Read once, after the tasks: a timer that came due while they ran still fires in this pass, but
  // slow timer callbacks do not stretch the limit.
  const double now = clock_->now();
  while (fireEarliest(now, timersBefore)) ++ran;
  return ran;
}

void MainLoop::wait(const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  std::unique_lock<std::mutex> lock(mutex_);
  // A timer added during the sleep may be due before the one waited for. The changed epoch ends
  // the wait, so that the caller's next wait() works out a new wake time.
  const unsigned long long epoch = timerEpoch_;
  auto woken = [&] { return !tasks_.empty() || quitRequested_ || stopped_ || timerEpoch_ != epoch; };
  if (woken()) return;
  std::optional<std::chrono::steady_clock::time_point> until = deadline;
  // Virtual due times say nothing about real time, so they never set a wake time here.
  if (!clock_->isVirtual() && !timers_.empty()) {
    const auto due = steadyPoint(timers_.begin()->first.first);
    if (!until || due < *until) until = due;
  }
  if (until) {
    wake_.wait_until(lock, *until, woken);
  } else {
    wake_.wait(lock, woken);
  }
}

void MainLoop::addTimer(const std::shared_ptr<Timer>& timer, double due) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_) {
      // Nothing would ever fire it, so it is marked invalid instead of being filed.
      timer->valid_.store(false);
      return;
    }
    timer->due_ = due;
    timer->sequence_ = nextSequence_++;
    timers_[{due, timer->sequence_}] = timer;
    ++timerEpoch_;
  }
  wake_.notify_one();
}

void MainLoop::removeTimer(Timer& timer) {
  // Declared outside the block so the timer, if this was its last reference, is destroyed after
  // mutex_ is released.
  std::shared_ptr<Timer> released;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = timers_.find({timer.due_, timer.sequence_});
    if (it == timers_.end() || it->second.get() != &timer) return;
    released = std::move(it->second);
    timers_.erase(it);
  }
}

std::optional<double> MainLoop::nextDue() {
  std::lock_guard<std::mutex> lock(mutex_);
  if (stopped_ || timers_.empty()) return std::nullopt;
  return timers_.begin()->first.first;
}

// The largest sequence as the bound lets in timers filed just now, unlike in a pass.
void MainLoop::fireOneDue() { fireEarliest(clock_->now(), ~0ull); }

bool MainLoop::fireEarliest(double upTo, unsigned long long beforeSequence) {
  std::shared_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopped_ || timers_.empty()) return false;
    auto it = timers_.begin();
    // The map is ordered by due time, then by sequence. With `upTo` 10 and `beforeSequence` 5, a
    // first entry of (9, 3) fires, while (11, 2) or (9, 6) ends the pass.
    if (it->first.first > upTo || it->first.second >= beforeSequence) return false;
    timer = std::move(it->second);
    timers_.erase(it);
  }
  // True although nothing ran: the entry was used up, and false would keep the pass from reaching
  // the timers behind it.
  if (!timer->valid_.load()) return true;
  std::shared_ptr<const void> owner;
  if (timer->owned_) {
    // Held until the function returns, so the owner cannot be destroyed in the middle of the
    // callback. An owner already gone ends the timer, even a repeating one.
    owner = timer->owner_.lock();
    if (!owner) {
      timer->valid_.store(false);
      return true;
    }
  }
  // Filed again before the callback runs, so that removeTimer called from inside it finds the new
  // entry.
  if (timer->repeats_) {
    const double now = clock_->now();
    double next = timer->due_ + timer->interval_;
    // Due at 10 with interval 1: at 10.2 the next is 11, which keeps the rhythm. At 13.5 that 11
    // is already past, so the next is 14.5 and the missed firings are skipped, not made up in a
    // burst.
    if (next <= now) next = now + timer->interval_;
    addTimer(timer, next);
  }
  runGuarded(timer->callback_, "a timer");
  if (!timer->repeats_) timer->valid_.store(false);
  return true;
}

}  // namespace platform
