/*
 * Races eight threads into the first lock of one shared holder, then checks that no increment was
 * lost and that a later init keeps the same mutex.
 */
#include "tarnwick/mainloop/gthread_compat.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Zero-initialised like the library's own holders; first used below by
// several threads at once.
GStaticRecMutex fresh_holder;

TEST(GThreadCompatTest, FreshHolderIsMadeOnceUnderContentionAndIsRecursive) {
  const int kThreads = 8;
  const int kRounds = 2000;
  std::atomic<bool> go{false};
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      while (!go.load()) std::this_thread::yield();
      for (int i = 0; i < kRounds; ++i) {
        g_static_rec_mutex_lock(&fresh_holder);
        g_static_rec_mutex_lock(&fresh_holder);  // the same thread again
        // A plain long, so only the lock keeps increments from being lost; the total must be 8 *
        // 2000 = 16000.
        ++counter;
        g_static_rec_mutex_unlock(&fresh_holder);
        g_static_rec_mutex_unlock(&fresh_holder);
      }
    });
  }
  // Threads spin until this store, so their first locks overlap instead of following thread
  // start-up order.
  go = true;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(counter, static_cast<long>(kThreads) * kRounds);
  std::recursive_mutex* made = fresh_holder.mutex.load();
  ASSERT_NE(made, nullptr);
  g_static_rec_mutex_init(&fresh_holder);
  EXPECT_EQ(fresh_holder.mutex.load(), made);
}

}  // namespace
