/*
 * Checks which view receives each finger's touches when raw events are fed to TouchInput, and in
 * what order. Recorder views write to one shared log, naming the view, the phase and the finger
 * numbers, so a single comparison covers the order across views as well as calls that must not
 * happen. TouchInput remembers fingers between feeds, so tests that loop over cases lift or cancel
 * theirs before the next round.
 */
#include "platform/ui/TouchInput.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/touch_recorder.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

class TouchInputTest : public ::testing::Test {
 protected:
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  TouchInput input_{window_};

  // The parent keeps the new view alive, so a caller may ignore the result. With passOn the view
  // logs a touch and still lets it travel on to the next responder.
  std::shared_ptr<TouchRecorder> recorder(const std::string& name, const Rect& frame, View& parent,
                                          bool passOn = false) {
    auto v = std::make_shared<TouchRecorder>(name, frame, log_, passOn);
    parent.addSubview(v);
    return v;
  }
  // Touches passed in one call form one batch, which is why two fingers moving together can give a
  // single "moved 0,1" line.
  void feed(std::vector<RawTouch> touches) { input_.feed(touches); }
};

TEST_F(TouchInputTest, SecondFingerReachesOnlyAMultiTouchView) {
  struct Case {
    bool multipleTouch;
    Log expected;
  };
  const Case cases[] = {
      {false, {"pad began 0", "pad moved 0", "pad ended 0"}},
      {true, {"pad began 0", "pad began 1", "pad moved 0,1", "pad ended 0,1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.multipleTouch);
    log_->clear();
    auto pad = recorder("pad", Rect(0, 0, 320, 480), *window_);
    pad->setMultipleTouchEnabled(c.multipleTouch);
    feed({{0, {10, 10}, TouchPhase::Began, 0}});
    feed({{1, {50, 50}, TouchPhase::Began, 0.1}});
    feed({{0, {12, 10}, TouchPhase::Moved, 0.2}, {1, {60, 50}, TouchPhase::Moved, 0.2}});
    // Finger 1 comes first in this batch, yet the expected line reads "ended 0,1": the log does
    // not follow the order of the feed.
    feed({{1, {60, 50}, TouchPhase::Ended, 0.3}, {0, {12, 10}, TouchPhase::Ended, 0.3}});
    EXPECT_EQ(*log_, c.expected);
    EXPECT_TRUE(input_.activeTouches().empty());
    // Takes the pad away so that the next case's pad is the only view under the fingers.
    pad->removeFromSuperview();
  }
}

TEST_F(TouchInputTest, FingerStaysWithTheViewItWentDownOn) {
  auto left = recorder("left", Rect(0, 0, 160, 480), *window_);
  auto right = recorder("right", Rect(160, 0, 160, 480), *window_);
  feed({{0, {10, 10}, TouchPhase::Began, 0}});
  // x = 300 lies over the right view, but the move must still go to the left one, where the finger
  // went down.
  feed({{0, {300, 10}, TouchPhase::Moved, 0.1}});
  feed({{0, {300, 10}, TouchPhase::Ended, 0.2}});
  // A second finger elsewhere goes to its own view, even on a view without
  // multiple touch.
  feed({{0, {10, 10}, TouchPhase::Began, 1}, {1, {200, 10}, TouchPhase::Began, 1}});
  EXPECT_EQ(*log_, (Log{"left began 0", "left moved 0", "left ended 0", "left began 0", "right began 1"}));
  EXPECT_EQ(left->lastLocation, (Point{10, 10}));
  // Locations are in the view's own coordinates: window x 200 less the view's origin 160 gives 40.
  EXPECT_EQ(right->lastLocation, (Point{40, 10}));
}

TEST_F(TouchInputTest, UnhandledTouchesClimbToTheOwnerOrTheSuperview) {
  struct Owner : Responder {
    std::shared_ptr<Log> log;
    void touchesBegan(const TouchSet&) override { log->push_back("owner began"); }
  };
  for (bool owned : {false, true}) {
    SCOPED_TRACE(owned);
    log_->clear();
    auto outer = recorder("outer", Rect(0, 0, 320, 480), *window_);
    // A plain view that does not handle the touch itself, so the touch climbs past it, to its
    // owner if it has one and otherwise to its superview.
    auto middle = std::make_shared<View>(Rect(0, 0, 200, 200));
    outer->addSubview(middle);
    auto owner = std::make_shared<Owner>();
    owner->log = log_;
    if (owned) middle->setOwnerResponder(owner);
    recorder("inner", Rect(0, 0, 100, 100), *middle, /*passOn=*/true);
    feed({{0, {10, 10}, TouchPhase::Began, 0}});
    EXPECT_EQ(*log_, (Log{"inner began 0", owned ? "owner began" : "outer began 0"}));
    // Frees finger 0 for the second round. The log has already been compared and is cleared at the
    // top of the loop, so what the cancel writes does not matter.
    feed({{0, {10, 10}, TouchPhase::Cancelled, 0}});
    outer->removeFromSuperview();
  }
}

TEST_F(TouchInputTest, ExclusiveTouchKeepsOtherFingersOff) {
  auto a = recorder("a", Rect(0, 0, 160, 480), *window_);
  auto b = recorder("b", Rect(160, 0, 160, 480), *window_);
  a->setExclusiveTouch(true);
  feed({{0, {10, 10}, TouchPhase::Began, 0}});
  feed({{1, {200, 10}, TouchPhase::Began, 0}});
  // Finger 1 was turned away when it went down, so its lift must not reach `b` either.
  feed({{0, {10, 10}, TouchPhase::Ended, 0.1}, {1, {200, 10}, TouchPhase::Ended, 0.1}});
  feed({{2, {200, 10}, TouchPhase::Began, 1}});
  // Exclusion works in the other direction too: while finger 2 is down on `b`, the exclusive view
  // gets no touch.
  feed({{3, {10, 10}, TouchPhase::Began, 1}});
  EXPECT_EQ(*log_, (Log{"a began 0", "a ended 0", "b began 2"}));
}

TEST_F(TouchInputTest, TapCountGrowsForQuickTapsInOnePlace) {
  auto pad = recorder("pad", Rect(0, 0, 320, 480), *window_);
  std::vector<int> counts;
  for (double t : {0.0, 0.2, 0.4, 2.0}) {
    feed({{0, {100, 100}, TouchPhase::Began, t}});
    // Read while the finger is down, because a lifted finger leaves activeTouches. Taps at 0.2 and
    // 0.4 start 0.15 after the previous lift and raise the count; the one at 2.0 comes 1.55 after
    // it and starts again at 1.
    counts.push_back(input_.activeTouches().at(0)->tapCount());
    feed({{0, {100, 100}, TouchPhase::Ended, t + 0.05}});
  }
  EXPECT_EQ(counts, (std::vector<int>{1, 2, 3, 1}));
}

// A filter in the manner of a scroll view: holds content touches until the
// finger lifts or a timer (here: the test) releases them, and takes a second
// finger for itself, cancelling the first finger's content.
class HoldingFilter : public View, public TouchFilter {
 public:
  using View::View;
  std::vector<std::shared_ptr<Touch>> seen;
  int pinchFingers = 0;

  Decision filterTouchBegan(TouchInput& input, const std::shared_ptr<Touch>& touch) override {
    seen.push_back(touch);
    // The new touch is already among the active ones when the filter is asked, so a size of 2
    // means a second finger.
    if (input.activeTouches().size() >= 2) {
      for (auto& other : input.activeTouches()) input.cancelContent(*other);
      ++pinchFingers;
      // Consuming keeps this finger from the content for good: its later move and lift leave no
      // line in the log.
      return Decision::Consume;
    }
    return Decision::Delay;
  }
  void filterTouchEnded(TouchInput& input, const std::shared_ptr<Touch>& touch) override {
    // A quick tap is still held when the finger lifts; releasing it here lets the content see
    // "began" before "ended".
    input.releaseHeld(*touch);
  }
};

TEST_F(TouchInputTest, FilterHoldsReleasesAndCancelsContentTouches) {
  auto filter = std::make_shared<HoldingFilter>(Rect(0, 0, 320, 480));
  window_->addSubview(filter);
  auto content = recorder("content", Rect(0, 0, 320, 480), *filter);
  // With multiple touch on, the content itself would accept a second finger, so its absence from
  // the log is the filter's doing.
  content->setMultipleTouchEnabled(true);

  // A quick tap: held, then began and ended at the lift.
  feed({{0, {10, 10}, TouchPhase::Began, 0}});
  EXPECT_TRUE(log_->empty());
  ASSERT_EQ(filter->seen.size(), 1u);
  EXPECT_TRUE(input_.isHeld(*filter->seen[0]));
  feed({{0, {10, 10}, TouchPhase::Ended, 0.05}});
  EXPECT_EQ(*log_, (Log{"content began 0", "content ended 0"}));

  // Released while down, then a second finger: the content loses the first
  // finger and never sees the second.
  log_->clear();
  feed({{0, {10, 10}, TouchPhase::Began, 1}});
  // The test plays the timer here, so the content has its "began" and there is something to cancel
  // when finger 1 arrives.
  input_.releaseHeld(*filter->seen.back());
  feed({{1, {100, 100}, TouchPhase::Began, 1.1}});
  feed({{0, {5, 5}, TouchPhase::Moved, 1.2}, {1, {120, 120}, TouchPhase::Moved, 1.2}});
  feed({{0, {5, 5}, TouchPhase::Ended, 1.3}, {1, {120, 120}, TouchPhase::Ended, 1.3}});
  EXPECT_EQ(*log_, (Log{"content began 0", "content cancelled 0"}));
  EXPECT_EQ(filter->pinchFingers, 1);
  // One touch from the quick tap and two from the pinch; moves and lifts do not ask the filter
  // again.
  EXPECT_EQ(filter->seen.size(), 3u);
}

TEST_F(TouchInputTest, CancelAllEndsEveryFingerAndAGoneViewIsHarmless) {
  auto pad = recorder("pad", Rect(0, 0, 160, 480), *window_);
  auto other = recorder("other", Rect(160, 0, 160, 480), *window_);
  feed({{0, {10, 10}, TouchPhase::Began, 0}, {1, {200, 10}, TouchPhase::Began, 0}});
  other->removeFromSuperview();
  // Drops the test's last pointer while finger 1 is still down on the view. The cancel must then
  // skip the view but still clear its finger from the active touches.
  other.reset();
  input_.cancelAll(0.5);
  EXPECT_EQ(*log_, (Log{"pad began 0", "other began 1", "pad cancelled 0"}));
  EXPECT_TRUE(input_.activeTouches().empty());
}

}  // namespace
}  // namespace platform
