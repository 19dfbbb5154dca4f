/*
 * Tests the main loop's life cycle and its hand-over of work between threads: quitting, work
 * posted before, during and after the run, a flooded queue, and the cost of idling. The usual
 * probe is a timer set to an hour, which is destroyed long before it could fire; its destroy
 * notification then shows when, in which order and on which thread posted work was carried out.
 * While a loop runs, that thread must be the loop's own. Without a running loop it is the thread
 * that releases the loop or destroys the source.
 */
#include "tarnwick/mainloop/gmainloop.h"

#include <gtest/gtest.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <string>
#include <chrono>
#include <future>
#include <mutex>
#include <thread>
#include <vector>

#include "loop_thread.h"
#include "tarnwick/mainloop/gmain.h"

namespace {

using looptest::LoopThread;
using looptest::waitFor;

// Both vectors grow together under the mutex, so order[i] and threads[i] describe the same
// notification.
struct Notices {
  std::mutex mutex;
  std::vector<int> order;
  std::vector<std::thread::id> threads;
};

// Passed to the source as a raw pointer, so it must stay in place until the notification has run.
struct Notice {
  Notices* notices;
  int index;
};

void note(void* data) {
  Notice* n = static_cast<Notice*>(data);
  std::lock_guard<std::mutex> lock(n->notices->mutex);
  n->notices->order.push_back(n->index);
  n->notices->threads.push_back(std::this_thread::get_id());
}

// The callback would ask to be kept, but with an interval of 3,600,000 ms it does not come up in a
// test. The caller gets the creator's reference and has to destroy and unref the source.
GSource* attach_idle_timer(GMainContext* context, Notice* notice) {
  GSource* source = g_timeout_source_new(3600 * 1000);
  g_source_set_callback(source, [](void*) { return true; }, notice, note);
  EXPECT_NE(g_source_attach(source, context), 0u);
  return source;
}

TEST(GMainLoopTest, QuitFromAnotherThreadEndsRun) {
  GMainLoop* loop = g_main_loop_new(nullptr);
  ASSERT_NE(g_main_loop_get_event_base(loop), nullptr);
  // Running the loop through a future lets the test ask, with a time limit, whether run has
  // returned.
  auto running = std::async(std::launch::async, [loop] { g_main_loop_run(loop); });
  // Idle for a while: nothing ends the loop but the quit.
  EXPECT_EQ(running.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
  g_main_loop_quit(loop);
  EXPECT_EQ(running.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // The context is released separately from the loop. Here it goes first; the test of work posted
  // before the run does it the other way round.
  g_main_context_unref(g_main_loop_get_context(loop));
  g_main_loop_unref(loop);
}

// A quit that arrives early has to be remembered: if run cleared it on entry, this call would
// never return.
TEST(GMainLoopTest, QuitBeforeRunReturnsAtOnce) {
  GMainLoop* loop = g_main_loop_new(nullptr);
  g_main_loop_quit(loop);
  auto start = std::chrono::steady_clock::now();
  g_main_loop_run(loop);
  // Well below the one-second linger that a running loop keeps after quit.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  g_main_context_unref(g_main_loop_get_context(loop));
  g_main_loop_unref(loop);
}

// Work posted before the loop runs waits for it and runs on its thread; a
// loop released without running runs it on the releasing thread.
TEST(GMainLoopTest, WorkPostedBeforeTheLoopRunsWaitsForIt) {
  for (bool run : {true, false}) {
    GMainLoop* loop = g_main_loop_new(nullptr);
    GMainContext* context = g_main_loop_get_context(loop);
    Notices notices;
    Notice notice{&notices, 1};
    GSource* source = attach_idle_timer(context, &notice);
    g_source_destroy(source);
    g_source_unref(source);
    // Readable without the lock, as no other thread exists yet. It shows that destroy only queued
    // the notification.
    EXPECT_TRUE(notices.order.empty());

    std::thread::id expected = std::this_thread::get_id();
    if (run) {
      std::promise<std::thread::id> loop_thread;
      std::thread thread([&] {
        // Published before run blocks this thread, so the test can learn the id while the loop is
        // running.
        loop_thread.set_value(std::this_thread::get_id());
        g_main_loop_run(loop);
      });
      expected = loop_thread.get_future().get();
      ASSERT_TRUE(waitFor([&] {
        std::lock_guard<std::mutex> lock(notices.mutex);
        return !notices.order.empty();
      }));
      g_main_loop_quit(loop);
      thread.join();
    }
    g_main_loop_unref(loop);
    // Comparing with a one-element vector checks the count and the thread together. It has to
    // follow the unref, because in the second round it is the unref that runs the pending work.
    EXPECT_EQ(notices.threads, std::vector<std::thread::id>{expected}) << (run ? "run" : "not run");
    g_main_context_unref(context);
  }
}

TEST(GMainLoopTest, WorkPostedAfterTheLoopEndedRunsOnTheCaller) {
  Notices notices;
  Notice notice{&notices, 1};
  GSource* source;
  GMainContext* context;
  {
    LoopThread loop;
    // The extra reference keeps the context usable after the LoopThread has gone out of scope.
    context = g_main_context_ref(loop.context());
    source = attach_idle_timer(context, &notice);
    loop.stop();
    g_source_destroy(source);
    // Ran during destroy, on this thread.
    EXPECT_EQ(notices.threads, std::vector<std::thread::id>{std::this_thread::get_id()});
  }
  g_source_unref(source);
  g_main_context_unref(context);
}

// The loop thread is held in a callback while another thread destroys far
// more sources than the pipe holds: no poster blocks, and every
// notification runs on the loop thread, in destroy order.
TEST(GMainLoopTest, FullPipeNeverBlocksAPosterAndLosesNothing) {
  LoopThread loop;
  const int kSources = 12000;  // two records each: several pipes' worth
  std::promise<void> held, release;
  // The release signal is a shared future so that the callback can hold its own copy of it.
  std::shared_future<void> released = release.get_future().share();
  struct Hold {
    std::promise<void>* held;
    std::shared_future<void> released;
  } hold{&held, released};
  GSource* holder = g_timeout_source_new(0);
  g_source_set_callback(
      holder,
      [](void* data) {
        Hold* h = static_cast<Hold*>(data);
        h->held->set_value();
        // Blocks the loop thread here, so nothing drains the queue until release is set.
        h->released.wait();
        return false;
      },
      &hold, nullptr);
  g_source_attach(holder, loop.context());
  g_source_unref(holder);
  // Without this wait the loop might still be free to empty the pipe while sources are being
  // destroyed.
  held.get_future().wait();

  Notices notices;
  // Sized once up front: the sources keep pointers to the elements, which growing the vector would
  // invalidate.
  std::vector<Notice> each(kSources);
  std::vector<GSource*> sources;
  for (int i = 0; i < kSources; ++i) {
    each[i] = {&notices, i};
    sources.push_back(attach_idle_timer(loop.context(), &each[i]));
  }
  auto destroying = std::async(std::launch::async, [&] {
    for (GSource* source : sources) {
      g_source_destroy(source);
      g_source_unref(source);
    }
  });
  // A poster that blocked on the full pipe would show up as a timeout, since the loop thread is
  // still held.
  EXPECT_EQ(destroying.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  {
    std::lock_guard<std::mutex> lock(notices.mutex);
    // Still empty: a full pipe must not make the destroying thread run notifications itself.
    EXPECT_TRUE(notices.order.empty());
  }
  release.set_value();
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard<std::mutex> lock(notices.mutex);
    return notices.order.size() == static_cast<size_t>(kSources);
  }, std::chrono::seconds(60)));
  std::lock_guard<std::mutex> lock(notices.mutex);
  // Index i was destroyed in i-th place by a single thread, so equality at every position proves
  // that nothing was lost, doubled or reordered.
  for (int i = 0; i < kSources; ++i) {
    ASSERT_EQ(notices.order[i], i);
    ASSERT_EQ(notices.threads[i], loop.threadId());
  }
}

// Four threads each attach and destroy 200 timers with intervals of 0, 1 and 2 ms, so destroy may
// come before, during or after a firing. How many fire depends on timing, so only the four closing
// timers are counted.
TEST(GMainLoopTest, SourcesAttachedAndDestroyedFromManyThreadsWhileRunning) {
  LoopThread loop;
  std::atomic<int> fired{0};
  std::atomic<int> notified{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 200; ++i) {
        GSource* source = g_timeout_source_new(static_cast<uint32_t>(i % 3));
        g_source_set_callback(
            source,
            [](void* data) {
              ++*static_cast<std::atomic<int>*>(data);
              return true;
            },
            &fired, nullptr);
        g_source_attach(source, loop.context());
        if (i % 2) std::this_thread::yield();
        g_source_destroy(source);
        g_source_unref(source);
      }
      // This timer is left to end by itself. Its notification shows that the loop still dispatches
      // after the churn.
      GSource* last = g_timeout_source_new(1);
      g_source_set_callback(last, [](void*) { return false; }, &notified,
                            [](void* data) { ++*static_cast<std::atomic<int>*>(data); });
      g_source_attach(last, loop.context());
      g_source_unref(last);
    });
  }
  for (std::thread& t : threads) t.join();
  ASSERT_TRUE(waitFor([&] { return notified.load() == 4; }));
}

// The loop thread of an idle loop sleeps: it is not woken by a timer of its
// own. Counted as the thread's voluntary context switches while idle.
TEST(GMainLoopTest, IdleLoopDoesNotWakeUp) {
  LoopThread loop;
  pid_t tid = 0;
  // The kernel's thread id is needed for the path under /proc, and only the loop thread can ask
  // for its own.
  loop.runOnLoop([&] { tid = static_cast<pid_t>(syscall(SYS_gettid)); });
  auto switches = [tid] {
    std::ifstream status("/proc/self/task/" + std::to_string(tid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
      // A match at position 0 keeps out the nonvoluntary_ctxt_switches line, which contains the
      // same text further in. The label is 24 characters long, and stol skips the blank space
      // after it.
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0) return std::stol(line.substr(24));
    }
    return -1L;
  };
  // Lets the wake-ups caused by runOnLoop die down before the first count is taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  long before = switches();
  ASSERT_GE(before, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  // A 1 ms timer would make about 500 here.
  EXPECT_LT(switches() - before, 10);
}

}  // namespace
