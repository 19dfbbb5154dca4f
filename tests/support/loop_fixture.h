// A runtime object for the length of one test, and small helpers to run
// code on its loop thread and wait for conditions without tight timing.
#ifndef TESTS_SUPPORT_LOOP_FIXTURE_H_
#define TESTS_SUPPORT_LOOP_FIXTURE_H_

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "core/CoreRegistration.h"
#include "core/registry/factory.h"
#include "core/runtime/GlobalEnv.h"
#include "support/eventually.h"
#include "core/timer/Timer.h"

class LoopTest : public ::testing::Test {
 protected:
  static constexpr std::chrono::seconds kWait{20};

  void SetUp() override {
    ASSERT_EQ(createCoreRuntime(), 1);
    env_ = GlobalEnv::getInstance();
  }
  void TearDown() override {
    env_.reset();
    GlobalEnv::destroy();
  }

  static std::shared_ptr<Timer> makeTimer() {
    return papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  }

  // Runs fn on the loop thread, waits for it and returns its result.
  template <class Fn>
  auto onLoop(Fn fn) -> decltype(fn()) {
    auto task = std::make_shared<std::packaged_task<decltype(fn())()>>(std::move(fn));
    auto result = task->get_future();
    env_->execute([task] { (*task)(); });
    EXPECT_EQ(result.wait_for(kWait), std::future_status::ready);
    return result.get();
  }

  // Polls until pred holds or the generous deadline passes.
  static bool eventually(const std::function<bool()>& pred) { return testsupport::eventually(pred); }

  std::shared_ptr<GlobalEnv> env_;
};

#endif  // TESTS_SUPPORT_LOOP_FIXTURE_H_
