/*
 * Checks the loop that runs posted tasks and timers on the main thread. Tasks enter through post,
 * from any thread, and run when the test calls runPending, runUntil or run; the tests follow their
 * order, their exceptions, their fairness towards timers and what happens after quit. Creating a
 * loop makes it the current one and stops its predecessor, so a test works with the loop it made
 * last.
 */
#include "platform/MainLoop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "platform/Log.h"
#include "platform/Timer.h"
#include "support/patience.h"

using testsupport::kPatienceSeconds;

namespace platform {
namespace {


TEST(MainLoopTest, PostsFromEightThreadsKeepEachThreadsOrder) {
  // A virtual clock: posts from real threads must still wake the loop.
  auto loop = MainLoop::create(std::make_shared<VirtualClock>());
  constexpr int kThreads = 8;
  constexpr int kPerThread = 3000;
  std::vector<std::pair<int, int>> seen;  // main thread only
  std::atomic<bool> offMain{false};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i) {
        // The task copies t and i, since the poster's counter moves on before the task runs. It
        // appends to seen without a lock because tasks run on the loop's thread.
        ASSERT_TRUE(loop->post([&, t, i] {
          if (!MainLoop::isMainThread()) offMain = true;
          seen.emplace_back(t, i);
        }));
      }
    });
  }
  // The loop runs before the joins, so tasks are taken while the posters are still adding to the
  // 24000.
  EXPECT_TRUE(loop->runUntil([&] { return seen.size() == kThreads * kPerThread; }, kPatienceSeconds));
  for (auto& poster : posters) poster.join();
  EXPECT_FALSE(offMain);
  std::vector<int> next(kThreads, 0);
  for (const auto& [thread, index] : seen) {
    ASSERT_EQ(index, next[thread]) << "thread " << thread;
    ++next[thread];
  }
  EXPECT_EQ(next, std::vector<int>(kThreads, kPerThread));
}

TEST(MainLoopTest, ATaskPostedDuringAPassRunsInTheNextOne) {
  auto loop = MainLoop::create();
  std::vector<std::string> ran;
  loop->post([&] {
    ran.push_back("first");
    loop->post([&] { ran.push_back("posted by first"); });
  });
  loop->post([&] { ran.push_back("second"); });
  // A pass takes the tasks waiting when it starts: two here, and the one posted meanwhile in the
  // next pass. Otherwise a task that reposts itself could keep a pass from ending.
  EXPECT_EQ(loop->runPending(), 2u);
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(loop->runPending(), 1u);
  EXPECT_EQ(ran.back(), "posted by first");
}

TEST(MainLoopTest, AThrowingTaskIsLoggedAndTheNextRuns) {
  auto loop = MainLoop::create();
  Log::Capture log;
  int after = 0;
  loop->post([] { throw std::runtime_error("disk on fire"); });
  loop->post([&] { ++after; });
  // An int is no std::exception and has no what(), so it needs a handler and a log text of its
  // own.
  loop->post([] { throw 42; });
  loop->post([&] { ++after; });
  // The wait below ends once this one-shot timer is invalid, so it must become so even though its
  // callback throws.
  auto timer = Timer::scheduleUnowned(0, false, [] { throw std::logic_error("timer broke"); });
  EXPECT_TRUE(loop->runUntil([&] { return after == 2 && !timer->isValid(); }, kPatienceSeconds));
  EXPECT_TRUE(log.contains("disk on fire"));
  EXPECT_TRUE(log.contains("non-standard exception"));
  EXPECT_TRUE(log.contains("timer broke"));
}

TEST(MainLoopTest, ASelfRepostingTaskDoesNotStarveADueTimer) {
  auto loop = MainLoop::create();
  int reposts = 0;
  // The lambda refers to this variable by reference, so the variable must live as long as the loop
  // may run the task. One repost is still queued when the wait ends.
  std::function<void()> again = [&] {
    ++reposts;
    loop->post(again);
  };
  loop->post(again);
  bool fired = false;
  auto timer = Timer::scheduleUnowned(0.02, false, [&] { fired = true; });
  EXPECT_TRUE(loop->runUntil([&] { return fired; }, kPatienceSeconds));
  EXPECT_GT(reposts, 0);
}

TEST(MainLoopTest, QuitFromAnotherThreadEndsRunAndLaterPostsAreRefused) {
  auto loop = MainLoop::create();
  // Atomic because the loop's thread writes it while the other thread spins on it.
  std::atomic<bool> ran{false};
  std::thread other([&] {
    loop->post([&] { ran = true; });
    while (!ran) std::this_thread::yield();
    // Quitting after the task has run makes the check of ran below certain, whichever thread
    // starts first.
    loop->quit();
  });
  loop->run();
  other.join();
  EXPECT_TRUE(ran);
  EXPECT_TRUE(loop->isStopped());
  bool late = false;
  EXPECT_FALSE(loop->post([&] { late = true; }));
  // The refused task was not queued either, so there is nothing to run.
  EXPECT_EQ(loop->runPending(), 0u);
  EXPECT_FALSE(late);
}

TEST(MainLoopTest, ANewLoopReplacesAndStopsTheOldOne) {
  auto first = MainLoop::create();
  auto second = MainLoop::create();
  EXPECT_TRUE(first->isStopped());
  EXPECT_EQ(MainLoop::current(), second);
  EXPECT_TRUE(MainLoop::isMainThread());
  // Starts out true, so the thread has to store false for the check to pass; the join puts that
  // store before the read.
  bool onMain = true;
  std::thread([&] { onMain = MainLoop::isMainThread(); }).join();
  EXPECT_FALSE(onMain);
}

}  // namespace
}  // namespace platform
