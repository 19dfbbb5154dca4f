/*
 * Checks that SynchronizedQueue hands out elements first in, first out, throws on taking from an
 * empty queue, and loses nothing under concurrent appends.
 */
#include "core/runtime/SynchronizedQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <thread>
#include <vector>

namespace {

TEST(SynchronizedQueueTest, NextPeeksOrTakesTheFrontInOrder) {
  SynchronizedQueue<int> queue;
  EXPECT_TRUE(queue.empty());
  EXPECT_THROW(queue.next(true), std::out_of_range);
  queue.append(1);
  queue.append(2);
  EXPECT_EQ(queue.next(false), 1);
  EXPECT_EQ(queue.size(), 2u);
  EXPECT_EQ(queue.next(true), 1);
  EXPECT_EQ(queue.next(true), 2);
  EXPECT_TRUE(queue.empty());
}

TEST(SynchronizedQueueTest, ConcurrentAppendsLoseNothing) {
  SynchronizedQueue<int> queue;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&queue, t] {
      for (int i = 0; i < 1000; ++i) queue.append(t * 1000 + i);
    });
  }
  long sum = 0;
  int taken = 0;
  // This thread is the only taker, so a queue seen non-empty stays so until next(true). A lost
  // append would keep the loop spinning short of 4000.
  while (taken < 4000) {
    if (queue.empty()) continue;
    sum += queue.next(true);
    ++taken;
  }
  for (auto& t : threads) t.join();
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(sum, 3999L * 4000L / 2);
}

}  // namespace
