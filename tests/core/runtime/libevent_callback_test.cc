// The callback holder outlives every dispatch the loop has begun, also while
// the runtime object is being destroyed and is no longer the registered one.
#include "core/runtime/LibeventCallback.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "core/runtime/GlobalEnvNotPresentException.h"
#include "support/loop_fixture.h"

namespace {

using LibeventCallbackTest = LoopTest;

bool instancePresent() {
  try {
    GlobalEnv::getInstance();
    return true;
  } catch (const GlobalEnvNotPresentException&) {
    return false;
  }
}

TEST_F(LibeventCallbackTest, HolderReleasedDuringDestroyStaysValidForTheRunningDispatch) {
  std::atomic<bool> sawInstanceGone{false};
  std::atomic<bool> objectFound{true};
  std::promise<void> started;
  // A dispatch on the loop thread drops the last reference to a holder after
  // destroy has unregistered the runtime object, then (as a libevent
  // callback of the same dispatch would) reads the holder again.
  env_->execute([&] {
    auto object = std::make_shared<int>(1);
    std::shared_ptr<LibeventCallback<int>> holder = LibeventCallback<int>::create(object);
    LibeventCallback<int>* raw = holder.get();
    object.reset();
    started.set_value();
    sawInstanceGone = eventually([] { return !instancePresent(); });
    holder.reset();
    objectFound = static_cast<bool>(raw->lock());
  });
  started.get_future().wait();
  env_.reset();
  GlobalEnv::destroy();  // returns once the loop has ended
  EXPECT_TRUE(sawInstanceGone.load());
  EXPECT_FALSE(objectFound.load());
}

}  // namespace
