/*
 * Checks that controller transitions run one at a time and in the order they were asked for. Each
 * test transition logs its begin and finish with the virtual time, so one list shows both order
 * and timing. An unanimated transition finishes in the same step as it begins, while an animated
 * one holds back those behind it until its duration is over.
 */
#include "platform/ui/ControllerTransitions.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"

namespace platform {
namespace {

class ControllerTransitionsTest : public ::testing::Test {
 protected:
  ControllerTransitions::Transition logged(const std::string& name, bool animated) {
    ControllerTransitions::Transition t;
    t.animated = animated;
    // The clock is read when the callback runs, not when the transition is built.
    t.begin = [this, name] { log_.push_back(name + ".begin@" + std::to_string(clock_->now())); };
    t.finish = [this, name] { log_.push_back(name + ".finish@" + std::to_string(clock_->now())); };
    return t;
  }
  // Formats times just as the callbacks do; six decimals also hide the rounding of sums such as
  // 0.34 + 0.01.
  static std::string at(const std::string& what, double time) { return what + "@" + std::to_string(time); }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<ControllerTransitions> line_ = ControllerTransitions::create();
  std::vector<std::string> log_;
};

TEST_F(ControllerTransitionsTest, AnimatedFinishesAfterTheDurationAndTheNextWaits) {
  line_->run(logged("a", true));
  line_->run(logged("b", false));
  line_->run(logged("c", true));
  EXPECT_EQ(log_, (std::vector<std::string>{at("a.begin", 0)}));
  EXPECT_TRUE(line_->inTransition());
  // Counts b and c only; a is already running.
  EXPECT_EQ(line_->waiting(), 2u);

  clock_->advance(0.34);
  EXPECT_EQ(log_.size(), 1u);
  // At 0.35 a finishes, b runs from begin to finish, and c begins, all without further time
  // passing.
  clock_->advance(0.01);
  clock_->advance(0.35);
  EXPECT_EQ(log_, (std::vector<std::string>{at("a.begin", 0), at("a.finish", 0.35), at("b.begin", 0.35),
                                            at("b.finish", 0.35), at("c.begin", 0.35), at("c.finish", 0.7)}));
  EXPECT_FALSE(line_->inTransition());
}

TEST_F(ControllerTransitionsTest, NotAnimatedRunsAtOnce) {
  line_->run(logged("a", false));
  EXPECT_EQ(log_, (std::vector<std::string>{at("a.begin", 0), at("a.finish", 0)}));
  EXPECT_FALSE(line_->inTransition());
}

TEST_F(ControllerTransitionsTest, ARunFromACallbackBeginsAfterTheRunningOneFinished) {
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated);
    log_.clear();
    ControllerTransitions::Transition outer = logged("outer", animated);
    // Copies of the logging callbacks, since the replacements below still call them.
    auto begin = outer.begin;
    auto finish = outer.finish;
    outer.begin = [this, begin] {
      begin();
      line_->run(logged("fromBegin", false));
    };
    outer.finish = [this, finish] {
      // Asked for before the outer finish is logged, yet it must run after it, and after the one
      // queued from begin.
      line_->run(logged("fromFinish", false));
      finish();
    };
    line_->run(outer);
    clock_->advance(1);
    // The clock is not reset between rounds: the animated round starts at 1, ends at 1.35, and is
    // checked at 2.
    const double end = animated ? clock_->now() - 1 + ControllerTransitions::kDuration : clock_->now() - 1;
    const double start = clock_->now() - 1;
    EXPECT_EQ(log_, (std::vector<std::string>{at("outer.begin", start), at("outer.finish", end),
                                              at("fromBegin.begin", end), at("fromBegin.finish", end),
                                              at("fromFinish.begin", end), at("fromFinish.finish", end)}));
  }
}

TEST_F(ControllerTransitionsTest, NothingRunsOnceFreed) {
  line_->run(logged("a", true));
  // Frees the queue while a is still animating, so its finish must never run.
  line_.reset();
  clock_->advance(1);
  EXPECT_EQ(log_, (std::vector<std::string>{at("a.begin", 0)}));
}

}  // namespace
}  // namespace platform
