/*
 * Checks how view changes become animations and when those report their end. A change made inside
 * an animation block reaches the view at once, while a LayerAnimation kept under a key such as
 * "opacity" runs on the loop's clock. Its stop callback gets true after a full run and false when
 * it is replaced or removed. The fixture's recordStop writes name, outcome and time into stops_
 * for comparison. Without a running loop, the stop comes immediately.
 */
#include "platform/ui/Animation.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ui/View.h"

namespace platform {
namespace {

class AnimationTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<View> view_ = std::make_shared<View>(Rect(0, 0, 100, 100));
  // Each did-stop as "<name>:<finished>@<seconds since start_>".
  std::vector<std::string> stops_;
  double start_ = 0;

  LayerAnimation::DidStop recordStop(const std::string& name) {
    return [this, name](bool finished) {
      // Four characters of the six-decimal text are kept, so 0.5 becomes "0.50" and 100.5 becomes
      // "100.", as the spin test expects.
      stops_.push_back(name + ":" + (finished ? "yes" : "no") + "@" + std::to_string(clock_->now() - start_).substr(0, 4));
    };
  }
};

TEST_F(AnimationTest, FadeAppliesAtOnceAndStopsOnTheClock) {
  Animation::fadeTo(*view_, 0, 0.5, recordStop("fade"));
  EXPECT_EQ(view_->alpha(), 0);
  auto recorded = view_->animationForKey("opacity");
  ASSERT_NE(recorded, nullptr);
  EXPECT_EQ(recorded->from(), std::vector<double>{1});
  EXPECT_EQ(recorded->to(), std::vector<double>{0});
  EXPECT_EQ(recorded->duration(), 0.5);
  EXPECT_EQ(recorded->curve(), AnimationCurve::EaseInOut);
  clock_->advance(0.49);
  // An extra pass of the loop at 0.49 must not end the fade early, since the clock alone decides.
  loop_->runPending();
  EXPECT_TRUE(stops_.empty());
  clock_->advance(0.01);
  EXPECT_EQ(stops_, std::vector<std::string>{"fade:yes@0.50"});
  EXPECT_EQ(view_->animationForKey("opacity"), nullptr);
  // Going well past the end shows that the stop is told once.
  clock_->advance(5);
  loop_->runPending();
  EXPECT_EQ(stops_.size(), 1u);
}

TEST_F(AnimationTest, ReplacedOrRemovedStopsUnfinishedAtOnce) {
  struct Case {
    const char* name;
    // A plain function pointer, so the lambdas in the table capture nothing and get the view as an
    // argument.
    void (*interrupt)(View&);
    std::vector<std::string> expected;
  };
  // A new change to opacity or a removal at 0.2 ends the fade there with "no". Moving the centre
  // uses another key, so the fade runs its full 0.5.
  const Case cases[] = {
      {"another block on the same property",
       [](View& v) { Animation::animate(0.5, [&] { v.setAlpha(1); }); },
       {"first:no@0.20"}},
      {"removed", [](View& v) { v.removeAnimation("opacity"); }, {"first:no@0.20"}},
      {"another property", [](View& v) { Animation::animate(0.1, [&] { v.setCenter({1, 1}); }); },
       {"first:yes@0.50"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    stops_.clear();
    start_ = clock_->now();
    // A new view starts at full alpha with no animation left from the previous case.
    view_ = std::make_shared<View>(Rect(0, 0, 100, 100));
    Animation::fadeTo(*view_, 0, 0.5, recordStop("first"));
    clock_->advance(0.2);
    c.interrupt(*view_);
    // Passes the 0.5 at which the fade would have ended, so a second report from an interrupted
    // one would show up.
    clock_->advance(1);
    EXPECT_EQ(stops_, c.expected);
  }
}

TEST_F(AnimationTest, BlockStopsOnceWhenAllItsChangesHaveStopped) {
  Animation::animate(
      0.3,
      [&] {
        view_->setFrame(Rect(10, 10, 50, 50));
        view_->setAlpha(0.5);
        view_->setAlpha(0.25);  // same block, same property: one animation
      },
      recordStop("block"), AnimationCurve::Linear, 0.1);
  auto opacity = view_->animationForKey("opacity");
  ASSERT_NE(opacity, nullptr);
  // The animation runs from the value before the block to the last one set. The 0.5 in between
  // leaves no trace.
  EXPECT_EQ(opacity->from(), std::vector<double>{1});
  EXPECT_EQ(opacity->to(), std::vector<double>{0.25});
  EXPECT_EQ(opacity->delay(), 0.1);
  // setFrame accounts for both bounds and position. The keys come in order of name, not of change,
  // as opacity was set last.
  EXPECT_EQ(view_->animationKeys(), (std::vector<std::string>{"bounds", "opacity", "position"}));
  // The delay of 0.1 and the duration of 0.3 put the end at 0.4, so 0.39 is just short of it.
  clock_->advance(0.39);
  EXPECT_TRUE(stops_.empty());
  clock_->advance(0.01);
  EXPECT_EQ(stops_, std::vector<std::string>{"block:yes@0.40"});
  EXPECT_TRUE(view_->animationKeys().empty());
}

TEST_F(AnimationTest, EmptyBlockStopsOnTheNextPass) {
  Animation::begin();
  Animation::setDuration(2);
  Animation::setDidStop(recordStop("empty"));
  EXPECT_TRUE(Animation::isRecording());
  // With no change recorded, the duration of 2 has nothing to time. The callback waits for the
  // next loop pass and does not run inside commit.
  Animation::commit();
  EXPECT_FALSE(Animation::isRecording());
  EXPECT_TRUE(stops_.empty());
  loop_->runPending();
  EXPECT_EQ(stops_, std::vector<std::string>{"empty:yes@0.00"});
}

TEST_F(AnimationTest, KeyedLayerAnimationsRunTheirTimeOrUntilRemoved) {
  auto fade = LayerAnimation::fade(0.5);
  fade->setDidStop(recordStop("fade"));
  view_->addAnimation("transition", fade);
  auto spin = LayerAnimation::property("transform.rotation.z", {0}, {6.283}, 1, AnimationCurve::Linear);
  spin->setRepeatCount(LayerAnimation::kForever);
  spin->setDidStop(recordStop("spin"));
  view_->addAnimation("spin", spin);
  EXPECT_TRUE(fade->isRunning());
  clock_->advance(0.5);
  EXPECT_EQ(stops_, std::vector<std::string>{"fade:yes@0.50"});
  // One turn lasts a second, so the spin has repeated about a hundred times by now and ends only
  // through the removal below.
  clock_->advance(100);
  EXPECT_TRUE(spin->isRunning());
  view_->removeAllAnimations();
  EXPECT_EQ(stops_, (std::vector<std::string>{"fade:yes@0.50", "spin:no@100."}));
  EXPECT_FALSE(spin->finished());
}

TEST_F(AnimationTest, ChangesOutsideABlockRecordNothing) {
  view_->setAlpha(0.5);
  view_->setCenter({3, 3});
  EXPECT_TRUE(view_->animationKeys().empty());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Does not use the fixture, whose loop_ would count as a running loop.
TEST(AnimationWithoutLoop, StopsFinishedAtOnce) {
  // No running main loop (a tool, not an application): no clock to wait on.
  MainLoop::create();  // made and dropped at once
  auto view = std::make_shared<View>(Rect(0, 0, 10, 10));
  std::vector<bool> stops;
  Animation::animate(0.5, [&] { view->setAlpha(0); }, [&](bool finished) { stops.push_back(finished); });
  // Checked with no clock or loop pass in between, so the callback must have run before animate
  // returned.
  EXPECT_EQ(stops, std::vector<bool>{true});
}

}  // namespace
}  // namespace platform
