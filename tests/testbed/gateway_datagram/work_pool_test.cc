// The pool the gateway seals on: every index runs once and is done when
// run returns, whatever the pool's size, and the work is really shared.
#include "work_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

using gateway::WorkPool;

namespace {

TEST(WorkPool, EveryIndexRunsOnceAndIsDoneWhenRunReturns) {
  struct Case {
    unsigned workers;
    size_t count;
  };
  const Case cases[] = {{0, 0}, {0, 5}, {0, 300}, {3, 0}, {3, 1}, {3, 7}, {3, 8}, {3, 300}, {1, 1000}};
  for (const Case& c : cases) {
    WorkPool pool(c.workers);
    EXPECT_EQ(pool.workers(), c.workers);
    // Rounds one after another: a worker late for one round must not run
    // another round's job with this one's index.
    for (int round = 0; round < 50; round++) {
      std::vector<std::atomic<int>> runs(c.count);
      std::vector<size_t> results(c.count, 0);
      pool.run(c.count, [&](size_t i) {
        if (i % 3 == 0) std::this_thread::yield();  // stragglers
        results[i] = i * 7 + static_cast<size_t>(round);
        runs[i].fetch_add(1);
      });
      for (size_t i = 0; i < c.count; i++) {
        ASSERT_EQ(runs[i].load(), 1) << c.workers << " workers, " << c.count << " jobs, index " << i;
        ASSERT_EQ(results[i], i * 7 + static_cast<size_t>(round));
      }
    }
  }
}

TEST(WorkPool, JobsRunOnMoreThanOneThread) {
  WorkPool pool(3);
  std::mutex mutex;
  std::condition_variable changed;
  std::set<std::thread::id> threads;
  // Each job waits until a second thread has taken one: with the caller
  // alone the first job would wait out its bound.
  pool.run(64, [&](size_t) {
    std::unique_lock<std::mutex> lock(mutex);
    threads.insert(std::this_thread::get_id());
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(30), [&] { return threads.size() > 1; });
  });
  EXPECT_GT(threads.size(), 1u);
}

}  // namespace
