// runOnLoopAndWait: runs work on the runtime object's event-loop thread and
// hands its result back to the caller, whatever thread that is: inline on
// the loop thread, otherwise posted while the caller waits for it.
//
// The fallback comes back when there is no runtime object, when the work
// threw, or when the loop dropped the task (its promise then breaks). A
// caller off the loop thread must not hold anything the loop waits for.
#ifndef CORE_RUNTIME_RUNONLOOP_H_
#define CORE_RUNTIME_RUNONLOOP_H_

#include <exception>
#include <future>
#include <memory>

#include "core/runtime/GlobalEnv.h"

template <class Result, class Work>
Result runOnLoopAndWait(Result fallback, Work work) {
  std::shared_ptr<GlobalEnv> env;
  try {
    env = GlobalEnv::getInstance();
  } catch (const std::exception&) {
    return fallback;
  }
  if (env->isLoopThread()) {
    try {
      return work();
    } catch (...) {
      return fallback;
    }
  }
  auto done = std::make_shared<std::promise<Result>>();
  std::future<Result> result = done->get_future();
  // The task may also run on this thread (the loop has stopped).
  env->execute([done, work] {
    try {
      done->set_value(work());
    } catch (...) {
      done->set_exception(std::current_exception());
    }
  });
  try {
    return result.get();
  } catch (...) {
    return fallback;
  }
}

#endif  // CORE_RUNTIME_RUNONLOOP_H_
