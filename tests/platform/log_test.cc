/*
 * Checks that a Log::Capture collects the lines written during its life, and that lines from
 * several threads arrive unbroken. Captures nest: the innermost takes a line and the outer one
 * does not see it.
 */
#include "platform/Log.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace platform {
namespace {

TEST(LogTest, CaptureTakesLinesInOrderAndEndsWithItsScope) {
  std::vector<std::string> seen;
  {
    Log::Capture outer;
    Log::write("one");
    {
      Log::Capture inner;
      Log::write("two");
      EXPECT_EQ(inner.lines(), std::vector<std::string>{"two"});
    }
    Log::write("three");
    // Copied out because the capture is gone when the comparison below runs.
    seen = outer.lines();
    EXPECT_TRUE(outer.contains("thr"));
    EXPECT_FALSE(outer.contains("two"));
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"one", "three"}));
}

TEST(LogTest, LinesFromManyThreadsAllArriveWhole) {
  Log::Capture capture;
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 100; ++i) Log::write("t" + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (auto& th : threads) th.join();
  const auto lines = capture.lines();
  ASSERT_EQ(lines.size(), 800u);
  // Each thread's own lines keep their order.
  for (int t = 0; t < 8; ++t) {
    int next = 0;
    const std::string prefix = "t" + std::to_string(t) + " line ";
    // Lines of different threads may mix freely. Within one thread the number must match the count
    // so far, so a lost, doubled or swapped line fails.
    for (const auto& line : lines) {
      if (line.rfind(prefix, 0) == 0) {
        EXPECT_EQ(line, prefix + std::to_string(next));
        ++next;
      }
    }
    EXPECT_EQ(next, 100);
  }
}

}  // namespace
}  // namespace platform
