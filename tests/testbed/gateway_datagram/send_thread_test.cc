// The thread the gateway's sealed datagrams leave on: jobs run off the
// caller's thread one at a time in the order posted, drain() returns after
// all of them, a full queue holds the poster back, and nothing posted is
// lost when the thread ends.
#include "send_thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using gateway::SendThread;

namespace {

TEST(SendThread, JobsRunInOrderOffTheCallerAndDrainWaitsForThem) {
  for (size_t maxQueued : {1u, 4u, 64u}) {
    SendThread sender(maxQueued);
    std::vector<int> ran;  // the send thread's alone until drain returns
    std::atomic<int> onCaller{0};
    const std::thread::id caller = std::this_thread::get_id();
    for (int round = 0; round < 20; round++) {
      for (int i = 0; i < 50; i++)
        sender.post([&, n = round * 50 + i] {
          if (n % 7 == 0) std::this_thread::yield();  // let the poster get ahead
          if (std::this_thread::get_id() == caller) onCaller++;
          ran.push_back(n);
        });
      sender.drain();
      ASSERT_EQ(ran.size(), static_cast<size_t>((round + 1) * 50)) << maxQueued;
    }
    for (size_t i = 0; i < ran.size(); i++) ASSERT_EQ(ran[i], static_cast<int>(i)) << maxQueued;
    EXPECT_EQ(onCaller.load(), 0);
  }
}

TEST(SendThread, FullQueueHoldsThePosterBackUntilAJobIsTaken) {
  SendThread sender(2);
  std::mutex mutex;
  std::condition_variable changed;
  bool started = false, released = false;
  sender.post([&] {
    std::unique_lock<std::mutex> lock(mutex);
    started = true;
    changed.notify_all();
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return released; });
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(60), [&] { return started; }));
  }
  sender.post([] {});
  sender.post([] {});  // the queue is full now
  std::atomic<bool> returned{false};
  std::thread poster([&] {
    sender.post([] {});
    returned = true;
  });
  // Held back, the post cannot return while the first job runs. Releasing
  // at once let a post that ignored the bound return too late to be seen:
  // give it a moment to show it returned.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
  while (!returned && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(returned.load()) << "a post past the bound returned while the first job still ran";
  {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
  }
  changed.notify_all();
  poster.join();
  EXPECT_TRUE(returned.load());
  sender.drain();
}

TEST(SendThread, EndingRunsWhatWasPosted) {
  std::atomic<int> ran{0};
  {
    SendThread sender(8);
    for (int i = 0; i < 100; i++)
      sender.post([&] {
        std::this_thread::yield();
        ran++;
      });
  }
  EXPECT_EQ(ran.load(), 100);
}

}  // namespace
