/*
 * Feeds timed positions to the velocity tracker and checks the signed speed it reports at the
 * lift.
 */
#include "platform/ui/ScrollViewVelocity.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace platform {
namespace {

TEST(ScrollViewVelocityTest, SpeedOfTheLastMovesBeforeTheLift) {
  struct Case {
    const char* name;
    std::vector<std::pair<double, double>> moves;  // position, time after a touch-down at 0, 0
    double speed;
  };
  // Averaged over the whole slow-start drag the speed would be 110 / 1.1 = 100. The expected 1000
  // comes from its last two moves: (110 - 10) / (1.1 - 1.0).
  const Case cases[] = {
      {"no move", {}, 0},
      {"one quick move", {{30, 0.05}}, 600},
      {"steady", {{10, 0.02}, {20, 0.04}, {30, 0.06}, {40, 0.08}}, 500},
      {"backwards", {{-10, 0.02}, {-20, 0.04}}, -500},
      {"slow start, fast end", {{5, 0.5}, {10, 1.0}, {60, 1.05}, {110, 1.1}}, 1000},
      {"rested before the lift", {{100, 0.05}, {100, 0.3}}, 0},
  };
  for (const Case& c : cases) {
    ScrollViewVelocity velocity;
    velocity.reset(0, 0);
    for (const auto& move : c.moves) velocity.add(move.first, move.second);
    EXPECT_NEAR(velocity.perSecond(), c.speed, 1e-6) << c.name;
  }
}

}  // namespace
}  // namespace platform
