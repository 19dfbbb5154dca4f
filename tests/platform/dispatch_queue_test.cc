/*
 * Checks how tasks move between the main loop and the worker queues. The thread that creates a
 * MainLoop acts as main, and work sent to main runs only while that thread is inside the loop, for
 * example in runUntil. A sync blocks its caller, so the tests look at both sides of each wait: it
 * ends with Ran, or is turned down with a result that says why. Others cover ordering, waitIdle
 * and what happens to queued tasks when a queue's last handle goes.
 */
#include "platform/DispatchQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "platform/MainLoop.h"
#include "support/patience.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {

using SyncResult = DispatchQueue::SyncResult;

TEST(DispatchQueueTest, SyncToMainFromASerialQueueReturnsWhileMainSitsInRunUntil) {
  auto loop = MainLoop::create();
  auto queue = DispatchQueue::serial("worker");
  std::atomic<bool> done{false};
  // A plain variable is enough: the worker writes it before it stores to the atomic done, and main
  // reads it after seeing done set.
  SyncResult result = SyncResult::NotRun;
  bool ranOnMain = false;
  queue->async([&] {
    result = DispatchQueue::main()->sync([&] { ranOnMain = MainLoop::isMainThread(); });
    done = true;
  });
  EXPECT_TRUE(loop->runUntil([&] { return done.load(); }, kPatienceSeconds));
  EXPECT_EQ(result, SyncResult::Ran) << toString(result);
  EXPECT_TRUE(ranOnMain);
}

TEST(DispatchQueueTest, SyncToAStoppedMainLoopIsNotRunInsteadOfHanging) {
  auto loop = MainLoop::create();
  auto queue = DispatchQueue::serial("worker");
  // One sync is already queued when the loop stops, the other comes after.
  std::promise<SyncResult> waiting;
  bool ran = false;
  queue->async([&] { waiting.set_value(DispatchQueue::main()->sync([&] { ran = true; })); });
  // Main does not run passes here: it only waits for the sync to be queued.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kPatienceSeconds));
  while (!loop->hasPendingTasks() && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  ASSERT_TRUE(loop->hasPendingTasks());
  // With quit called first, run returns without running the queued closure. The blocked sync must
  // then be released with NotRun, or the get() below would wait forever.
  loop->quit();
  loop->run();
  EXPECT_EQ(waiting.get_future().get(), SyncResult::NotRun);
  EXPECT_FALSE(ran);
  std::promise<SyncResult> late;
  queue->async([&] { late.set_value(DispatchQueue::main()->sync([&] { ran = true; })); });
  EXPECT_EQ(late.get_future().get(), SyncResult::NotRun);
  EXPECT_FALSE(ran);
  EXPECT_FALSE(DispatchQueue::main()->async([] {}));
}

TEST(DispatchQueueTest, SyncsThatWouldDeadlockAreCheckedErrors) {
  auto loop = MainLoop::create();
  auto serial = DispatchQueue::serial("worker");
  auto global = DispatchQueue::global(DispatchQueue::Priority::High);
  bool ran = false;
  // The test thread is main here, and a wait for a worker that may itself be waiting for main
  // could last forever. The call is refused and the closure dropped.
  EXPECT_EQ(serial->sync([&] { ran = true; }), SyncResult::MainToWorker);
  EXPECT_EQ(global->sync([&] { ran = true; }), SyncResult::MainToWorker);
  EXPECT_FALSE(ran);
  std::promise<SyncResult> own;
  // The queue's single thread would be waiting for a task that cannot start until the current one
  // ends. The promise brings the result back, as main may not sync to the worker.
  serial->async([&] { own.set_value(serial->sync([&] { ran = true; })); });
  EXPECT_EQ(own.get_future().get(), SyncResult::SameQueue);
  EXPECT_FALSE(ran);
  // The legal ones: main to main runs at once; a worker to another worker.
  EXPECT_EQ(DispatchQueue::main()->sync([&] { ran = true; }), SyncResult::Ran);
  EXPECT_TRUE(ran);
  std::promise<SyncResult> across;
  int value = 0;
  serial->async([&] { across.set_value(global->sync([&] { value = 5; })); });
  EXPECT_EQ(across.get_future().get(), SyncResult::Ran);
  EXPECT_EQ(value, 5);
}

TEST(DispatchQueueTest, ASerialQueueRunsOneTaskAtATimeInPostingOrder) {
  auto queue = DispatchQueue::serial("ordered");
  std::vector<int> order;  // only the queue's thread writes
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  for (int i = 0; i < 500; ++i) {
    queue->async([&, i] {
      // fetch_add returns the count before the addition, so anything but 0 means another task was
      // still between the two counter updates.
      if (inside.fetch_add(1) != 0) overlapped = true;
      order.push_back(i);
      inside.fetch_sub(1);
    });
  }
  // Has to come before order is read: the vector has no lock, and the wait is what puts the tasks'
  // writes ahead of the checks.
  EXPECT_TRUE(queue->waitIdle());
  EXPECT_FALSE(overlapped);
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
}

TEST(DispatchQueueTest, GlobalQueueRunsTasksOnSeveralThreadsAndWaitIdleSeesThemAll) {
  auto queue = DispatchQueue::global();
  std::mutex mutex;
  std::set<std::thread::id> threads;
  std::atomic<int> ran{0};
  // Each task waits for a second one to start, so one thread alone cannot
  // finish them.
  std::atomic<int> started{0};
  for (int i = 0; i < 2; ++i) {
    queue->async([&] {
      started.fetch_add(1);
      while (started.load() < 2) std::this_thread::yield();
      // The tasks run on different threads and std::set does not allow concurrent inserts. After
      // waitIdle the test reads it without the lock.
      std::lock_guard<std::mutex> lock(mutex);
      threads.insert(std::this_thread::get_id());
      ++ran;
    });
  }
  EXPECT_TRUE(queue->waitIdle());
  EXPECT_EQ(ran, 2);
  EXPECT_EQ(threads.size(), 2u);
}

TEST(DispatchQueueTest, ASerialQueueFinishesItsQueuedTasksWhenReleased) {
  std::atomic<int> ran{0};
  {
    // The inner scope drops the only handle while tasks may still be queued. The count is checked
    // right after it with no other wait, so the release itself has to let all 100 finish.
    auto queue = DispatchQueue::serial("released");
    for (int i = 0; i < 100; ++i) queue->async([&] { ++ran; });
  }
  EXPECT_EQ(ran, 100);
}

TEST(DispatchQueueTest, MainReleasingASerialQueueWhoseTaskWaitsForMainDoesNotDeadlock) {
  auto loop = MainLoop::create();
  // Declared outside the inner scope because the task goes on using these flags after the queue's
  // handle is gone.
  std::atomic<bool> waiting{false};
  std::atomic<bool> finished{false};
  bool ranOnMain = false;
  {
    auto queue = DispatchQueue::serial("saving");
    queue->async([&] {
      waiting = true;
      DispatchQueue::main()->sync([&] { ranOnMain = true; });
      finished = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(static_cast<int>(kPatienceSeconds));
    while (!waiting && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
    ASSERT_TRUE(waiting);
    // The queue's last handle goes on main while its task waits for main.
  }
  // If releasing the handle had waited for the task, main would never get here to run the closure
  // that the task is waiting for.
  EXPECT_TRUE(loop->runUntil([&] { return finished.load(); }, kPatienceSeconds));
  EXPECT_TRUE(ranOnMain);
}

}  // namespace
}  // namespace platform
