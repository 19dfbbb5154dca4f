// Test helpers: a main loop running on a thread of its own, and waiting for
// a condition with a generous bound (the machine may be slow under
// sanitizers; nothing here asserts timing tightly).
#ifndef TESTS_TARNWICK_MAINLOOP_LOOP_THREAD_H_
#define TESTS_TARNWICK_MAINLOOP_LOOP_THREAD_H_

#include <chrono>
#include <functional>
#include <future>
#include <thread>

#include "tarnwick/mainloop/gmain.h"

namespace looptest {

inline bool waitFor(const std::function<bool()>& condition,
                    std::chrono::milliseconds bound = std::chrono::seconds(10)) {
  auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

// Runs a new loop (with a context of its own) on a new thread until stop().
class LoopThread {
 public:
  LoopThread() : loop_(g_main_loop_new(nullptr)), context_(g_main_loop_get_context(loop_)) {
    g_main_loop_get_event_base(loop_);
    std::promise<std::thread::id> started;
    std::future<std::thread::id> id = started.get_future();
    thread_ = std::thread([this, &started] {
      started.set_value(std::this_thread::get_id());
      g_main_loop_run(loop_);
    });
    thread_id_ = id.get();
  }
  ~LoopThread() {
    stop();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
  }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  // Quits from this thread and waits until run has returned.
  void stop() {
    if (!thread_.joinable()) return;
    g_main_loop_quit(loop_);
    thread_.join();
  }

  // Runs fn on the loop thread (from a 0 ms timer) and waits for it.
  void runOnLoop(std::function<void()> fn) {
    struct Call {
      std::function<void()> fn;
      std::promise<void> done;
    } call{std::move(fn), {}};
    GSource* source = g_timeout_source_new(0);
    g_source_set_callback(
        source,
        [](void* data) {
          Call* c = static_cast<Call*>(data);
          c->fn();
          c->done.set_value();
          return false;
        },
        &call, nullptr);
    g_source_attach(source, context_);
    g_source_unref(source);
    call.done.get_future().wait();
  }

  GMainLoop* loop() const { return loop_; }
  GMainContext* context() const { return context_; }
  std::thread::id threadId() const { return thread_id_; }
  bool onLoopThread() const { return std::this_thread::get_id() == thread_id_; }

 private:
  GMainLoop* loop_;
  GMainContext* context_;
  std::thread thread_;
  std::thread::id thread_id_;
};

}  // namespace looptest

#endif  // TESTS_TARNWICK_MAINLOOP_LOOP_THREAD_H_
