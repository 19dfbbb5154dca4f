// A few threads that share a loop's bulk work: run(count, job) calls
// job(i) for every i below count, spread over the workers and the calling
// thread, and returns once all calls returned. The caller keeps each
// result by its index, so what leaves in order stays in order.
// Runs called from two threads (the loop opening, the send thread
// sealing) take turns.
// Invariants: a job touches only its own index's data and what no one
// changes during run; jobs never call run.
#ifndef TESTBED_GATEWAY_WORK_POOL_H_
#define TESTBED_GATEWAY_WORK_POOL_H_

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace gateway {

class WorkPool {
 public:
  // workers: threads besides the caller's; 0 runs every job on the caller.
  explicit WorkPool(unsigned workers);
  ~WorkPool();
  WorkPool(const WorkPool&) = delete;
  WorkPool& operator=(const WorkPool&) = delete;

  void run(size_t count, const std::function<void(size_t)>& job);
  unsigned workers() const { return static_cast<unsigned>(threads_.size()); }

 private:
  void work();
  // Runs the job for the indices not yet taken, until none is left.
  void drain(const std::function<void(size_t)>& job, size_t count);

  std::vector<std::thread> threads_;
  std::mutex turn_;  // held by the run in progress
  std::mutex mutex_;
  std::condition_variable started_;
  std::condition_variable finished_;
  // Under mutex_. A worker joins a round at most once, and only while its
  // job is set; run returns once the job is cleared and no worker is in.
  uint64_t round_ = 0;
  const std::function<void(size_t)>* job_ = nullptr;
  size_t count_ = 0;
  unsigned active_ = 0;
  bool stopping_ = false;
  std::atomic<size_t> next_{0};  // the next index to take
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_WORK_POOL_H_
