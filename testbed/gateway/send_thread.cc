/*
 * One mutex guards the queue and its flags, and one condition variable signals every change:
 * post() waits on it for room, work() for a job or the stop, drain() until nothing is queued or
 * running. Waiters with different conditions share it, so each wake is notify_all. Jobs run with
 * the mutex released, so post() can queue more meanwhile.
 */
#include "send_thread.h"

#include <utility>

namespace gateway {

SendThread::SendThread(size_t maxQueued) : maxQueued_(maxQueued < 1 ? 1 : maxQueued), thread_([this] { work(); }) {}

SendThread::~SendThread() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  changed_.notify_all();
  thread_.join();
}

void SendThread::post(std::function<void()> job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.size() < maxQueued_; });
  jobs_.push_back(std::move(job));
  lock.unlock();
  changed_.notify_all();
}

void SendThread::drain() {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [this] { return jobs_.empty() && !running_; });
}

void SendThread::work() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
    if (jobs_.empty()) return;  // stopping, and all that was posted ran
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    // Set under the lock that took the job off the queue, or drain() could return before it ran.
    running_ = true;
    lock.unlock();
    changed_.notify_all();  // room for a waiting post
    job();
    job = nullptr;  // what it holds goes before drain() returns
    lock.lock();
    running_ = false;
    if (jobs_.empty()) {
      lock.unlock();
      changed_.notify_all();
      lock.lock();
    }
  }
}

}  // namespace gateway
