/*
 * Tests event sources, mainly timers: firing order, minimum periods, ids, references, and above
 * all what happens when a source is destroyed while the loop thread may be using it. Callbacks
 * write to a Journal, to atomics or to a mutex-guarded record, and the test thread polls these
 * until the expected number of entries has arrived. Two holds matter throughout: the creator's
 * reference and the one the context keeps while a source is attached. A source ends when its
 * callback returns false or throws, or when it is destroyed, and its notification comes after the
 * last callback.
 */
#include "tarnwick/mainloop/gsource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "loop_thread.h"
#include "tarnwick/mainloop/gmain.h"

namespace {

using looptest::LoopThread;
using looptest::waitFor;

// What callbacks and notifications saw, in order, with the thread they ran on.
class Journal {
 public:
  void add(const std::string& entry) {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_.push_back(entry);
    threads_.push_back(std::this_thread::get_id());
  }
  // Returns a copy, so callers can go through it while the loop thread keeps adding entries.
  std::vector<std::string> entries() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_;
  }
  size_t size() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entries_.size();
  }
  // Also true for an empty journal, so the tests wait for the expected size before they rely on
  // it.
  bool allOn(std::thread::id thread) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (std::thread::id t : threads_) {
      if (t != thread) return false;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> entries_;
  std::vector<std::thread::id> threads_;
};

// Sources hold only a pointer to this, so it has to outlive its destroy notification.
struct Tagged {
  Journal* journal;
  std::string tag;
};

bool log_once(void* data) {
  Tagged* t = static_cast<Tagged*>(data);
  t->journal->add("fired " + t->tag);
  return false;
}

void log_destroyed(void* data) {
  Tagged* t = static_cast<Tagged*>(data);
  t->journal->add("destroyed " + t->tag);
}

// Attaches a timer whose only reference is then the context's.
GSource* add_timer(GMainContext* context, uint32_t interval, GSourceFunc callback, void* data,
                   GDestroyNotify notify = nullptr) {
  GSource* source = g_timeout_source_new(interval);
  g_source_set_callback(source, callback, data, notify);
  EXPECT_NE(g_source_attach(source, context), 0u);
  // After this the returned pointer may dangle as soon as the timer has ended, so callers that
  // need the source later must create it themselves.
  g_source_unref(source);
  return source;
}

TEST(GSourceTest, TimersAddedFromAnotherThreadFireInOrderOnTheLoopThread) {
  LoopThread loop;
  Journal journal;
  // Added slowest first, so firing in the order of attachment would give the wrong sequence.
  Tagged slow{&journal, "100"}, middle{&journal, "20"}, fast{&journal, "5"};
  for (Tagged* t : {&slow, &middle, &fast}) {
    add_timer(loop.context(), static_cast<uint32_t>(std::stoi(t->tag)), log_once, t, log_destroyed);
  }
  // Three timers give six entries, one firing and one notification each.
  ASSERT_TRUE(waitFor([&] { return journal.size() == 6; }));
  std::vector<std::string> fired;
  for (const std::string& e : journal.entries()) {
    if (e.rfind("fired", 0) == 0) fired.push_back(e);
  }
  EXPECT_EQ(fired, (std::vector<std::string>{"fired 5", "fired 20", "fired 100"}));
  // Each notification follows its own callback.
  std::vector<std::string> entries = journal.entries();
  for (const char* tag : {"5", "20", "100"}) {
    auto f = std::find(entries.begin(), entries.end(), std::string("fired ") + tag);
    auto d = std::find(entries.begin(), entries.end(), std::string("destroyed ") + tag);
    EXPECT_LT(f, d) << tag;
  }
  EXPECT_TRUE(journal.allOn(loop.threadId()));
}

TEST(GSourceTest, RepeatingTimerRunsUntilItReturnsFalse) {
  LoopThread loop;
  std::atomic<int> calls{0};
  // The count after the increment is compared: calls 1 and 2 return true, call 3 returns false and
  // ends the timer.
  add_timer(loop.context(), 2, [](void* data) { return ++*static_cast<std::atomic<int>*>(data) < 3; }, &calls);
  ASSERT_TRUE(waitFor([&] { return calls.load() == 3; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(calls.load(), 3);
}

// A repeating timer that records, on the precise monotonic clock, how long
// after its previous start (attach or last callback end) each call came.
struct Periods {
  std::mutex mutex;
  std::chrono::steady_clock::time_point since;
  std::vector<std::chrono::microseconds> gaps;
  size_t wanted = 0;
};

bool record_period(void* data) {
  Periods* p = static_cast<Periods*>(data);
  std::lock_guard<std::mutex> lock(p->mutex);
  auto now = std::chrono::steady_clock::now();
  // The clock is read again for since, so the time spent in this callback does not count towards
  // the next gap. The next period is measured from the callback's end.
  p->gaps.push_back(std::chrono::duration_cast<std::chrono::microseconds>(now - p->since));
  p->since = std::chrono::steady_clock::now();
  // With wanted at 8, the eighth gap makes this 8 < 8, which is false, and the timer ends.
  return p->gaps.size() < p->wanted;
}

TEST(GSourceTest, TimerPeriodsNeverEndEarly) {
  LoopThread loop;
  // Intervals below, at and above the coarse clock's few milliseconds.
  const uint32_t intervals[] = {1, 3, 4, 7, 25};
  // The mutex makes Periods impossible to move, so the vector gets its full size at once. That
  // also keeps the pointers given to the timers valid.
  std::vector<Periods> periods(sizeof intervals / sizeof intervals[0]);
  for (size_t i = 0; i < periods.size(); ++i) {
    periods[i].wanted = 8;
    // Taken before the attach, so the first gap can only come out longer than the real wait, not
    // shorter. No lock is needed while the timer does not exist.
    periods[i].since = std::chrono::steady_clock::now();
    add_timer(loop.context(), intervals[i], record_period, &periods[i]);
  }
  for (size_t i = 0; i < periods.size(); ++i) {
    ASSERT_TRUE(waitFor([&] {
      std::lock_guard<std::mutex> lock(periods[i].mutex);
      return periods[i].gaps.size() == periods[i].wanted;
    }));
    std::lock_guard<std::mutex> lock(periods[i].mutex);
    for (std::chrono::microseconds gap : periods[i].gaps) {
      // Only the lower bound is checked; a busy machine may delay a timer by any amount.
      EXPECT_GE(gap, std::chrono::milliseconds(intervals[i])) << "interval " << intervals[i];
    }
  }
}

TEST(GSourceTest, IdsAreConsecutiveAndWrapToOne) {
  LoopThread loop;
  // The counter holds the last id given out, so the next attach returns 4294967294. After
  // 4294967295 the sequence goes on with 1, leaving out 0, which stands for a failed attach or a
  // source without an id.
  g_source_set_id_counter(4294967293u);
  std::vector<GSource*> sources;
  std::vector<uint32_t> ids;
  for (int i = 0; i < 4; ++i) {
    GSource* source = g_timeout_source_new(3600 * 1000);
    ids.push_back(g_source_attach(source, loop.context()));
    EXPECT_EQ(g_source_get_id(source), ids.back());
    sources.push_back(source);
  }
  EXPECT_EQ(ids, (std::vector<uint32_t>{4294967294u, 4294967295u, 1u, 2u}));
  for (GSource* source : sources) {
    EXPECT_FALSE(g_source_is_destroyed(source));
    g_source_destroy(source);
    EXPECT_TRUE(g_source_is_destroyed(source));
    // Destroying clears the id as well, even while the caller still holds a reference.
    EXPECT_EQ(g_source_get_id(source), 0u);
    // A destroyed source is never attached again.
    EXPECT_EQ(g_source_attach(source, loop.context()), 0u);
    g_source_unref(source);
  }
}

TEST(GSourceTest, DestroyWhileItsCallbackRunsLetsTheCallbackFinish) {
  LoopThread loop;
  struct State {
    Journal journal;
    std::promise<void> entered;
    std::promise<void> destroyed;
    std::shared_future<void> destroyed_future;
    std::atomic<int> calls{0};
    GSource* source = nullptr;
    bool current_was_source = false;
    bool seen_destroyed = false;
    // Starts at 1 so that the 0 expected at the end can only come from the callback.
    uint32_t seen_id = 1;
    GSource* current_in_notify = nullptr;
  } state;
  state.destroyed_future = state.destroyed.get_future().share();

  GSource* source = g_timeout_source_new(1);
  state.source = source;
  g_source_set_callback(
      source,
      [](void* data) {
        State* s = static_cast<State*>(data);
        // Only the first call waits. A wrongly repeated call would just raise the count and add a
        // journal entry, which the checks below would catch.
        if (s->calls++ == 0) {
          s->entered.set_value();
          // Holds the callback open until destroy has returned on the other thread, so everything
          // read below is the state of a source destroyed in mid-call.
          s->destroyed_future.wait();
          // The record is still valid: the release waits for this callback.
          GSource* current = g_main_current_source();
          s->current_was_source = current == s->source;
          s->seen_destroyed = g_source_is_destroyed(current);
          s->seen_id = g_source_get_id(current);
        }
        s->journal.add("callback returns");
        return true;  // asks to be kept; it must not be armed again
      },
      &state,
      [](void* data) {
        State* s = static_cast<State*>(data);
        s->current_in_notify = g_main_current_source();
        s->journal.add("destroy notification");
      });
  ASSERT_NE(g_source_attach(source, loop.context()), 0u);
  g_source_unref(source);  // the context's hold is the last reference

  state.entered.get_future().wait();
  // Destroy must not wait for the running callback.
  auto destroying = std::async(std::launch::async, [&] { g_source_destroy(source); });
  ASSERT_EQ(destroying.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  // Set only after destroy has returned; it is what lets the callback go on.
  state.destroyed.set_value();

  ASSERT_TRUE(waitFor([&] { return state.journal.size() == 2; }));
  // Gives a timer that was wrongly armed again time to fire; its interval is 1 ms.
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  EXPECT_EQ(state.calls.load(), 1);
  EXPECT_EQ(state.journal.entries(), (std::vector<std::string>{"callback returns", "destroy notification"}));
  EXPECT_TRUE(state.journal.allOn(loop.threadId()));
  EXPECT_TRUE(state.current_was_source);
  EXPECT_TRUE(state.seen_destroyed);
  EXPECT_EQ(state.seen_id, 0u);
  // Only the pointer values are compared. The record itself may already be freed, as the test gave
  // up its reference earlier.
  EXPECT_EQ(state.current_in_notify, source);
  // The last release ran on the loop thread after the notification; the
  // sanitizer build checks that nothing touched the record after it.
}

// Timers that always ask to be kept, destroyed by other threads while they
// fire: once destroy has returned, at most the dispatch already under way
// may still complete, and no timer is armed again.
TEST(GSourceTest, DestroyRacingWithReArmingNeverRevivesATimer) {
  LoopThread loop;
  const int kTimers = 64;
  struct Timer {
    std::atomic<bool> destroy_returned{false};
    std::atomic<int> calls_after{0};
    std::atomic<int> calls{0};
    GSource* source = nullptr;
  };
  std::vector<Timer> timers(kTimers);
  for (Timer& t : timers) {
    t.source = g_timeout_source_new(0);
    g_source_set_callback(
        t.source,
        [](void* data) {
          Timer* t = static_cast<Timer*>(data);
          ++t->calls;
          // The flag is set after destroy has returned, so this counts just the calls that began
          // too late or were already on their way.
          if (t->destroy_returned.load()) ++t->calls_after;
          return true;
        },
        &t, nullptr);
    ASSERT_NE(g_source_attach(t.source, loop.context()), 0u);
  }
  // Waits until every timer has fired at least once, so the destroys below hit timers that are
  // already in their cycle of firing and arming.
  ASSERT_TRUE(waitFor([&] {
    for (Timer& t : timers) {
      if (t.calls.load() == 0) return false;
    }
    return true;
  }));
  std::vector<std::thread> destroyers;
  for (int d = 0; d < 4; ++d) {
    destroyers.emplace_back([&, d] {
      // The threads share the timers by stride: d = 1 takes 1, 5, 9 and so on up to 61, which
      // makes 16 each with no overlap.
      for (int i = d; i < kTimers; i += 4) {
        g_source_destroy(timers[i].source);
        timers[i].destroy_returned = true;
      }
    });
  }
  for (std::thread& t : destroyers) t.join();
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  loop.runOnLoop([] {});  // every dispatch under way has finished
  for (Timer& t : timers) {
    EXPECT_LE(t.calls_after.load(), 1);
    // The creator's reference is kept until here because the destroyer threads use the pointer.
    g_source_unref(t.source);
  }
}

TEST(GSourceTest, AnExceptionEndsItsSourceAndNotTheLoop) {
  LoopThread loop;
  Journal journal;
  Tagged thrower{&journal, "thrower"}, later{&journal, "later"};
  // The return type is spelled out because the body only throws; it would otherwise be deduced as
  // void and not fit the callback type.
  add_timer(loop.context(), 1,
            [](void* data) -> bool {
              static_cast<Tagged*>(data)->journal->add("throwing");
              throw std::runtime_error("callback failure");
            },
            &thrower, log_destroyed);
  // The second entry is the notification, so a throwing callback gets the same clean-up as one
  // that returns false.
  ASSERT_TRUE(waitFor([&] { return journal.size() == 2; }));
  // A new timer on the same context shows that the loop thread survived the exception.
  add_timer(loop.context(), 1, log_once, &later, log_destroyed);
  ASSERT_TRUE(waitFor([&] { return journal.size() == 4; }));
  EXPECT_EQ(journal.entries(), (std::vector<std::string>{"throwing", "destroyed thrower", "fired later",
                                                         "destroyed later"}));
}

TEST(GSourceTest, CallbackMayDropTheLastOutsideReferenceAndKeepUsingTheSource) {
  LoopThread loop;
  struct State {
    GSource* source;
    std::atomic<bool> done{false};
    uint32_t id_after_unref = 0;
  } state;
  state.source = g_timeout_source_new(1);
  g_source_set_callback(
      state.source,
      [](void* data) {
        State* s = static_cast<State*>(data);
        GSource* self = g_main_current_source();
        // The context's hold still keeps the source alive at this point.
        g_source_unref(self);  // the creator's reference
        // Gives up the context's hold too, so the reads that follow depend on the dispatch keeping
        // the source until the callback returns.
        g_source_destroy(self);
        // Folds two results into one number: a cleared id gives 0 and the destroyed state adds 1,
        // so the expected sum is 1.
        s->id_after_unref = g_source_get_id(self) + (g_source_is_destroyed(self) ? 1 : 0);
        s->done = true;
        return false;
      },
      &state, nullptr);
  uint32_t id = g_source_attach(state.source, loop.context());
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor([&] { return state.done.load(); }));
  EXPECT_EQ(state.id_after_unref, 1u);  // id cleared, destroyed, still readable
  // The done flag is set before the callback returns. This empty task lets the dispatch finish
  // before state goes out of scope.
  loop.runOnLoop([] {});
}

TEST(GSourceTest, TimeoutAddSecondsAndRemoveUseTheDefaultContext) {
  LoopThread loop;
  // This goes to the default context, which is not the one that loop uses; nothing in this test
  // runs it, so the timer stays pending until it is removed.
  uint32_t id = g_timeout_add_seconds(3600, [](void*) { return true; }, nullptr);
  ASSERT_NE(id, 0u);
  // A source of another context is not found by its id.
  GSource* other = g_timeout_source_new(3600 * 1000);
  uint32_t other_id = g_source_attach(other, loop.context());
  EXPECT_FALSE(g_source_remove(other_id));
  EXPECT_FALSE(g_source_is_destroyed(other));
  EXPECT_TRUE(g_source_remove(id));
  // The first removal already destroyed the source, so its id no longer finds anything.
  EXPECT_FALSE(g_source_remove(id));
  EXPECT_FALSE(g_source_remove(0));
  g_source_destroy(other);
  g_source_unref(other);
}

TEST(GSourceTest, NeverAttachedSourceNotifiesOnceWhenDestroyedOrFreed) {
  // A plain int is enough: a source without a context has no loop thread to post to, so its
  // notification runs within the destroy or unref call.
  int notified = 0;
  GSource* destroyed = g_timeout_source_new(10);
  g_source_set_callback(destroyed, [](void*) { return true; }, &notified,
                        [](void* data) { ++*static_cast<int*>(data); });
  g_source_destroy(destroyed);
  EXPECT_EQ(notified, 1);
  EXPECT_TRUE(g_source_is_destroyed(destroyed));
  // A second destroy must neither notify again nor use up the creator's reference.
  g_source_destroy(destroyed);
  g_source_unref(destroyed);  // the creator's reference is still its own
  EXPECT_EQ(notified, 1);

  GSource* freed = g_timeout_source_new(10);
  g_source_set_callback(freed, [](void*) { return true; }, &notified,
                        [](void* data) { ++*static_cast<int*>(data); });
  // Dropping the last reference without a destroy has to notify as well, or the callback's data
  // would never be released.
  g_source_unref(freed);
  EXPECT_EQ(notified, 2);
}

}  // namespace
