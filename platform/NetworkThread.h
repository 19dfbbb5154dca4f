#pragma once

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

struct event;
struct event_base;

namespace platform {

class HostConnectionPool;

// The process's one thread for URL loading: an event base of the platform's
// own (never the core's loop, which stops when the application goes to the
// background), started on first use and stopped cleanly at exit or by a
// test. Work reaches it through post; what it learns goes to main through
// MainLoop::post.
//
// Invariants:
// - Tasks run on the network thread in the order they were posted.
// - Once stop has begun, post refuses (false) and no task runs any more;
//   stop returns after the thread has ended and its connections are closed.
// - The event base and the pool are touched only on the network thread.
// - SIGPIPE is blocked on the thread: a write to a closed connection is an
//   error of that connection, never the end of the process.
class NetworkThread {
 public:
  using Task = std::function<void()>;

  // The running thread, started when there is none (or the last one stopped).
  static std::shared_ptr<NetworkThread> shared();
  // Stops the shared thread, if any; the next shared() starts a fresh one.
  static void stopShared();

  NetworkThread();
  ~NetworkThread();
  NetworkThread(const NetworkThread&) = delete;
  NetworkThread& operator=(const NetworkThread&) = delete;

  bool post(Task task);
  void stop();
  bool isCurrent() const { return std::this_thread::get_id() == thread_.get_id(); }

  // Network thread only.
  event_base* base() const { return base_; }
  HostConnectionPool& pool() const { return *pool_; }
  // Runs `task` once no network event is waiting any more (after the reads
  // at hand), so that news can be handed on in batches.
  void whenIdle(Task task);
  // Runs `task` on a later turn of the loop, outside the callback at hand.
  void soon(Task task);

 private:
  void run();
  static void onWake(int fd, short what, void* self);
  // Tasks run together by one event of their own (network thread only).
  struct Batch {
    event* trigger = nullptr;
    std::vector<Task> tasks;
  };
  static void add(Batch& batch, Task task);
  static void onBatch(int fd, short what, void* batch);

  event_base* base_ = nullptr;
  event* wakeEvent_ = nullptr;
  Batch idle_;  // at the lowest priority: runs when nothing else is ready
  Batch soon_;
  int wakeFd_ = -1;
  std::unique_ptr<HostConnectionPool> pool_;

  std::mutex mutex_;  // guards tasks_ and stopping_
  std::deque<Task> tasks_;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace platform
