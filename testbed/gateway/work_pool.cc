/*
 * Spreads the indices of one job over the caller and the workers through a shared atomic counter.
 * run() publishes the job under the mutex, wakes the workers, takes indices itself and returns
 * once no worker is active. Without workers the caller runs them all in order.
 */
#include "work_pool.h"

namespace gateway {

namespace {

// Fewer jobs than this run on the caller alone: waking a worker costs more
// than a few records.
const size_t kMinShared = 8;

}  // namespace

WorkPool::WorkPool(unsigned workers) {
  for (unsigned i = 0; i < workers; i++) threads_.emplace_back([this] { work(); });
}

WorkPool::~WorkPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  started_.notify_all();
  for (std::thread& t : threads_) t.join();
}

void WorkPool::run(size_t count, const std::function<void(size_t)>& job) {
  if (threads_.empty() || count < kMinShared) {
    for (size_t i = 0; i < count; i++) job(i);
    return;
  }
  // Held for the whole round, so a job must not start another shared round on this pool.
  std::lock_guard<std::mutex> turn(turn_);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    job_ = &job;
    count_ = count;
    next_.store(0, std::memory_order_relaxed);
    round_++;
  }
  started_.notify_all();
  drain(job, count);
  std::unique_lock<std::mutex> lock(mutex_);
  // Cleared before the wait, so a worker that wakes late cannot join and use the caller's job
  // after run() has returned.
  job_ = nullptr;
  finished_.wait(lock, [this] { return active_ == 0; });
}

void WorkPool::drain(const std::function<void(size_t)>& job, size_t count) {
  for (size_t i; (i = next_.fetch_add(1, std::memory_order_relaxed)) < count;) job(i);
}

void WorkPool::work() {
  uint64_t seen = 0;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    started_.wait(lock, [&] { return stopping_ || (job_ != nullptr && round_ != seen); });
    if (stopping_) return;
    seen = round_;
    active_++;
    const std::function<void(size_t)>* job = job_;
    const size_t count = count_;
    lock.unlock();
    drain(*job, count);
    lock.lock();
    if (--active_ == 0) finished_.notify_all();
  }
}

}  // namespace gateway
