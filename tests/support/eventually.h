// Waiting in tests for what another thread or process makes true: the
// condition is polled until it holds or a generous bound passes, so a
// slow machine only makes the wait longer and a fault cannot hang the run.
#ifndef TESTS_SUPPORT_EVENTUALLY_H_
#define TESTS_SUPPORT_EVENTUALLY_H_

#include <chrono>
#include <thread>

namespace testsupport {

constexpr std::chrono::seconds kEventuallyBound{20};

// True once condition() holds; false when it still does not after `bound`.
template <typename Condition>
bool eventuallyWithin(std::chrono::seconds bound, Condition condition) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

// The same within the common bound.
template <typename Condition>
bool eventually(Condition condition) {
  return eventuallyWithin(kEventuallyBound, condition);
}

}  // namespace testsupport

#endif  // TESTS_SUPPORT_EVENTUALLY_H_
