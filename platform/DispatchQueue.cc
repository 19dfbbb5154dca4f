#include "platform/DispatchQueue.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/Log.h"
#include "platform/MainLoop.h"

namespace platform {

namespace {
// How long a main-queue waitIdle on the main thread runs the loop at most.
constexpr double kMainIdleBoundSeconds = 60;

// The worker set whose task the current thread is running, if any.
thread_local const void* t_runningIn = nullptr;

// Tells a sync caller how its task ended: ran, or destroyed unrun (a stopped
// loop drops its queue, which destroys the wrapper holding this).
class SyncSignal {
 public:
  void finish(bool ran) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (done_) return;
      done_ = true;
      ran_ = ran;
    }
    cond_.notify_all();
  }
  bool wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    cond_.wait(lock, [this] { return done_; });
    return ran_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cond_;
  bool done_ = false;
  bool ran_ = false;
};

// Owned by the queued wrapper: reports "not run" when the wrapper dies unrun.
struct SyncGuard {
  std::shared_ptr<SyncSignal> signal;
  ~SyncGuard() { signal->finish(false); }
};

void runLogged(const DispatchQueue::Task& task, const std::string& label) {
  try {
    task();
  } catch (const std::exception& e) {
    Log::write("queue " + label + ": a task threw: " + e.what());
  } catch (...) {
    Log::write("queue " + label + ": a task threw a non-standard exception");
  }
}
}  // namespace

// A FIFO drained by `width` threads, started on first use.
class DispatchQueue::Workers : public std::enable_shared_from_this<Workers> {
 public:
  Workers(std::string label, int width) : label_(std::move(label)), width_(width) {}

  void push(Task task) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      tasks_.push_back(std::move(task));
      if (static_cast<int>(threads_.size()) < width_ && idle_ == 0) {
        auto self = shared_from_this();
        threads_.emplace_back([self] { self->work(); });
      }
    }
    cond_.notify_one();
  }

  bool waitIdle() {
    if (t_runningIn == this) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    idleCond_.wait(lock, [this] { return tasks_.empty() && running_ == 0; });
    return true;
  }

  bool isCurrent() const { return t_runningIn == this; }

  // Lets the threads finish what is queued and end; joins them unless the
  // caller is one of them, which cannot join itself, or the main thread,
  // which a queued task may be waiting for (the threads then end on their
  // own; they hold this object).
  void close() {
    const bool join = !MainLoop::isMainThread();
    std::vector<std::thread> threads;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      closed_ = true;
      threads.swap(threads_);
    }
    cond_.notify_all();
    for (auto& thread : threads) {
      if (!join || thread.get_id() == std::this_thread::get_id()) {
        thread.detach();
      } else {
        thread.join();
      }
    }
  }

 private:
  void work() {
    t_runningIn = this;
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      cond_.wait(lock, [this] { return closed_ || !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) break;
      Task task = std::move(tasks_.front());
      tasks_.pop_front();
      ++running_;
      lock.unlock();
      runLogged(task, label_);
      task = nullptr;
      lock.lock();
      --running_;
      if (tasks_.empty() && running_ == 0) idleCond_.notify_all();
    }
    t_runningIn = nullptr;
  }

  const std::string label_;
  const int width_;
  std::mutex mutex_;
  std::condition_variable cond_;
  std::condition_variable idleCond_;
  std::deque<Task> tasks_;
  std::vector<std::thread> threads_;
  int idle_ = 0;
  int running_ = 0;
  bool closed_ = false;
};

DispatchQueue::DispatchQueue(Kind kind, std::string label, int width)
    : kind_(kind),
      label_(std::move(label)),
      workers_(kind == Kind::Main ? nullptr : std::make_shared<Workers>(label_, width)) {}

DispatchQueue::~DispatchQueue() {
  if (workers_) workers_->close();
}

std::shared_ptr<DispatchQueue> DispatchQueue::serial(const std::string& label) {
  return std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Serial, label, 1));
}

std::shared_ptr<DispatchQueue> DispatchQueue::global(Priority priority) {
  static const int width = static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 2u, 4u));
  static std::shared_ptr<DispatchQueue> queues[] = {
      std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Global, "global.high", width)),
      std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Global, "global.default", width)),
      std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Global, "global.low", width)),
      std::shared_ptr<DispatchQueue>(new DispatchQueue(Kind::Global, "global.background", width)),
  };
  return queues[static_cast<int>(priority)];
}

std::shared_ptr<DispatchQueue> DispatchQueue::main() {
  static std::shared_ptr<DispatchQueue> queue(new DispatchQueue(Kind::Main, "main", 0));
  return queue;
}

bool DispatchQueue::async(Task task) {
  if (kind_ != Kind::Main) {
    workers_->push(std::move(task));
    return true;
  }
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  return loop && loop->post(std::move(task));
}

DispatchQueue::SyncResult DispatchQueue::sync(const Task& task) {
  if (kind_ == Kind::Main) {
    if (MainLoop::isMainThread()) {
      runLogged(task, label_);
      return SyncResult::Ran;
    }
  } else {
    if (MainLoop::isMainThread()) return SyncResult::MainToWorker;
    if (workers_->isCurrent()) return SyncResult::SameQueue;
  }
  auto signal = std::make_shared<SyncSignal>();
  auto guard = std::make_shared<SyncGuard>();
  guard->signal = signal;
  // The caller waits, so the task may be referenced rather than copied.
  const Task* body = &task;
  const std::string* label = &label_;
  async([guard, body, label] {
    runLogged(*body, *label);
    guard->signal->finish(true);
  });
  guard.reset();
  return signal->wait() ? SyncResult::Ran : SyncResult::NotRun;
}

bool DispatchQueue::waitIdle() {
  if (kind_ != Kind::Main) return workers_->waitIdle();
  std::shared_ptr<MainLoop> loop = MainLoop::current();
  if (!loop) return false;
  if (MainLoop::isMainThread()) {
    return loop->runUntil([&] { return !loop->hasPendingTasks(); }, kMainIdleBoundSeconds);
  }
  return sync([] {}) == SyncResult::Ran;
}

const char* toString(DispatchQueue::SyncResult result) {
  switch (result) {
    case DispatchQueue::SyncResult::Ran:
      return "ran";
    case DispatchQueue::SyncResult::NotRun:
      return "not run";
    case DispatchQueue::SyncResult::MainToWorker:
      return "sync from main to a worker";
    case DispatchQueue::SyncResult::SameQueue:
      return "sync to the queue's own thread";
  }
  return "?";
}

}  // namespace platform
