// The main loop of a benchmark that shows a window to a browser, and the
// browser's steps run beside it: the renderer answers the page on the main
// loop, so the loop turns while a step (navigate, evaluate, touch) waits
// on a thread of its own. Depends on the platform layer only.
#ifndef BENCH_BROWSER_ON_MAIN_LOOP_H_
#define BENCH_BROWSER_ON_MAIN_LOOP_H_

#include <chrono>
#include <future>
#include <memory>

#include "platform/MainLoop.h"

namespace benchsupport {

// The process's main loop, made on first use (the renderer starts on the
// current one).
inline std::shared_ptr<platform::MainLoop>& benchLoop() {
  static std::shared_ptr<platform::MainLoop> mainLoop = platform::MainLoop::create();
  return mainLoop;
}

// Runs `step` on a thread of its own while the main loop turns, for at
// most patienceSeconds of waiting; its result.
template <typename Step>
auto onBrowser(Step step, double patienceSeconds) -> decltype(step()) {
  auto done = std::async(std::launch::async, step);
  benchLoop()->runUntil([&] { return done.wait_for(std::chrono::milliseconds(0)) == std::future_status::ready; },
                        patienceSeconds);
  return done.get();
}

}  // namespace benchsupport

#endif  // BENCH_BROWSER_ON_MAIN_LOOP_H_
