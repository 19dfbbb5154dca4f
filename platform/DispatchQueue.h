#pragma once

#include <functional>
#include <memory>
#include <string>

namespace platform {

// Where work runs off (or on) the main thread: a serial queue runs its tasks
// one at a time in order on a thread of its own, a global queue runs them on
// a small pool (in any order), and the main queue hands them to MainLoop.
//
// Invariants:
// - async keeps the order of one poster's tasks on a serial queue and on the
//   main queue. It gives false (the task dropped) when the target cannot
//   run it: the main loop stopped or is absent.
// - sync returns only after the task ran, or with a value saying why it did
//   not: NotRun when the main loop stopped (also when it stops while the
//   caller waits), MainToWorker when the main thread asks a worker queue (the
//   worker may be waiting for main: a sync there would deadlock), SameQueue
//   when a queue's own task syncs to that queue. sync to main from main runs
//   the task at once.
// - A serial queue runs the tasks already queued when its last handle goes,
//   then its thread ends; the release waits for that, except on the main
//   thread (a queued task may be waiting for main) and on the queue's own
//   thread. The global queues live for the process.
class DispatchQueue {
 public:
  using Task = std::function<void()>;
  enum class Priority { High, Default, Low, Background };
  enum class SyncResult { Ran, NotRun, MainToWorker, SameQueue };

  static std::shared_ptr<DispatchQueue> serial(const std::string& label);
  static std::shared_ptr<DispatchQueue> global(Priority priority = Priority::Default);
  // Forwards to whichever MainLoop is current when a task is queued.
  static std::shared_ptr<DispatchQueue> main();

  ~DispatchQueue();
  DispatchQueue(const DispatchQueue&) = delete;
  DispatchQueue& operator=(const DispatchQueue&) = delete;

  bool async(Task task);
  SyncResult sync(const Task& task);
  // For tests: returns once every task queued before the call has run
  // (false, at once, when called from the queue's own task or the main
  // loop is gone). On the main queue from the main thread it runs the loop's
  // passes until no task is queued.
  bool waitIdle();

  const std::string& label() const { return label_; }

 private:
  class Workers;
  enum class Kind { Main, Serial, Global };
  DispatchQueue(Kind kind, std::string label, int width);

  const Kind kind_;
  const std::string label_;
  const std::shared_ptr<Workers> workers_;  // null for the main queue
};

const char* toString(DispatchQueue::SyncResult result);

}  // namespace platform
