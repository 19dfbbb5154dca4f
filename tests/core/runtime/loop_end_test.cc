// What registered to end with the loop: run by the runtime's stop on the
// loop thread, in order, unless withdrawn; refused once the runtime is
// being destroyed.
#include "core/runtime/LoopEnd.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "core/runtime/GlobalEnv.h"
#include "support/loop_fixture.h"

namespace {

class LoopEndTest : public LoopTest {
 protected:
  void endRuntime() {
    env_.reset();
    GlobalEnv::destroy();
  }
};

TEST_F(LoopEndTest, TheStopRunsWhatIsStillRegisteredInOrderOnTheLoopThread) {
  const std::thread::id loopThread = onLoop([] { return std::this_thread::get_id(); });
  std::vector<std::string> ran;  // loop thread, read once it has ended
  bool offThread = false;
  auto ending = [&](const std::string& name) {
    return [&, name] {
      if (std::this_thread::get_id() != loopThread) offThread = true;
      ran.push_back(name);
    };
  };
  LoopEnd::Key third = 0;
  EXPECT_TRUE(onLoop([&] {
    const LoopEnd::Key first = LoopEnd::add(ending("first"));
    const LoopEnd::Key withdrawn = LoopEnd::add(ending("withdrawn"));
    LoopEnd::withdraw(first);
    // The second lets the third go before its turn.
    LoopEnd::add([&, run = ending("second")] {
      run();
      LoopEnd::withdraw(third);
    });
    third = LoopEnd::add(ending("third"));
    LoopEnd::add(ending("fourth"));
    LoopEnd::withdraw(withdrawn);
    LoopEnd::add(ending("fifth"));
    return first != 0 && withdrawn != 0 && third != 0;
  }));
  EXPECT_TRUE(onLoop([&] { return ran.empty(); }));  // nothing before the stop
  endRuntime();
  EXPECT_FALSE(offThread);
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "fourth", "fifth"}));
}

TEST_F(LoopEndTest, NothingIsKeptOnceTheRuntimeIsBeingDestroyed) {
  int ranLate = 0;
  LoopEnd::Key duringStop = 1;
  onLoop([&] {
    return LoopEnd::add([&] { duringStop = LoopEnd::add([&] { ++ranLate; }); });
  });
  endRuntime();
  EXPECT_EQ(duringStop, 0u);
  EXPECT_EQ(LoopEnd::add([&] { ++ranLate; }), 0u);
  // A new runtime's stop finds none of them.
  ASSERT_EQ(createCoreRuntime(), 1);
  env_ = GlobalEnv::getInstance();
  endRuntime();
  EXPECT_EQ(ranLate, 0);
}

}  // namespace
