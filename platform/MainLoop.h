#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include "platform/Clock.h"
#include "platform/Timer.h"

namespace platform {

// The main thread and its one queue. Every other thread (the network
// thread, the queues, the storage and camera clients' callbacks) reaches
// main through post; the main thread runs the tasks and the timers in
// passes, from run, runPending or runUntil.
//
// Invariants:
// - One loop is current per process; the thread that creates it is the main
//   thread. A newer create replaces it: the older loop is stopped.
// - post is safe from any thread and keeps each poster's order (the queue is
//   one FIFO). A pass runs the tasks queued when it starts, then the timers
//   due at that moment; tasks posted during a pass run in the next one, so
//   a task that keeps posting itself cannot starve a timer.
// - An exception leaving a task or a timer is caught and logged; the next
//   task runs.
// - Once stopped (run returned after quit, or the loop was replaced or
//   freed) the loop refuses posts (post gives false) and drops what was
//   queued; dropping a task destroys it, which is how a waiting sync caller
//   learns that its task will never run.
// - Timers wait on the loop's clock. With a real clock the loop sleeps until
//   the next timer or post; with a virtual clock only VirtualClock::advance
//   moves timers, while posts from real threads still wake the loop.
class MainLoop : public std::enable_shared_from_this<MainLoop>, private ClockListener {
 public:
  using Task = std::function<void()>;

  // Makes the current loop on the calling thread with the given clock (a
  // real clock when null).
  static std::shared_ptr<MainLoop> create(std::shared_ptr<Clock> clock = nullptr);
  // The current loop, or null; any thread.
  static std::shared_ptr<MainLoop> current();
  // True on the main thread of the current loop.
  static bool isMainThread();

  ~MainLoop() override;
  MainLoop(const MainLoop&) = delete;
  MainLoop& operator=(const MainLoop&) = delete;

  // Queues the task for main. False (and the task dropped) once stopped.
  bool post(Task task);

  // Main thread: runs passes until quit, then stops the loop for good.
  void run();
  // Any thread: makes run return after the pass in progress.
  void quit();
  bool isStopped() const;

  // Main thread, for tests: one pass. Gives the number of tasks and timers run.
  std::size_t runPending();
  // Main thread, for tests: runs passes until `done` holds (true) or
  // `timeoutSeconds` of real time passed (false). `done` is checked before
  // each pass and after it, and every few milliseconds while waiting, since
  // it may turn true on another thread without a post.
  bool runUntil(const std::function<bool()>& done, double timeoutSeconds);
  // Whether tasks are queued (timers not counted).
  bool hasPendingTasks() const;

  Clock& clock() const { return *clock_; }
  const std::shared_ptr<Clock>& clockHandle() const { return clock_; }
  std::thread::id threadId() const { return thread_; }

 private:
  friend class Timer;
  MainLoop(std::shared_ptr<Clock> clock);

  void stop();
  std::size_t runPass();
  // Waits for a post, quit, the next real timer or `deadline`.
  void wait(const std::optional<std::chrono::steady_clock::time_point>& deadline);

  // Timers (any thread). A timer is filed by (due time, sequence).
  void addTimer(const std::shared_ptr<Timer>& timer, double due);
  void removeTimer(Timer& timer);
  std::optional<double> nextDue() override;
  void fireOneDue() override;
  // Fires the earliest timer when due at or before `upTo`; false when none.
  // Only timers filed before `beforeSequence` count, so a pass cannot loop on
  // timers its own timers schedule.
  bool fireEarliest(double upTo, unsigned long long beforeSequence);

  const std::shared_ptr<Clock> clock_;
  const std::thread::id thread_;

  mutable std::mutex mutex_;  // guards everything below
  std::condition_variable wake_;
  std::deque<Task> tasks_;
  bool quitRequested_ = false;
  bool stopped_ = false;
  std::map<std::pair<double, unsigned long long>, std::shared_ptr<Timer>> timers_;
  unsigned long long nextSequence_ = 0;
  unsigned long long timerEpoch_ = 0;  // bumped by each addTimer, wakes a waiting loop
};

}  // namespace platform
