/*
 * Drives a scroll view with touches, wheel turns and calls from code, and checks its offset, its
 * zoom scale, what its content sees and what its delegate hears. Time is virtual: delays, glides
 * and settling only progress when a test calls advance, and touches carry the clock's time, so the
 * advances between them decide a drag's speed. The content writes the touches it gets into log_,
 * which stays empty when the scroll view keeps a finger to itself. Tables run against one scroll
 * view, so a loop resets what it compares or starts where the case before it ended.
 */
#include "platform/ui/ScrollView.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ui/touch_recorder.h"
#include "platform/ui/Button.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

// Frames pass through transforms: lengths may be off by a few ulps.
constexpr double kNear = 1e-6;

// Records what a scroll view tells its delegate.
class RecordingDelegate : public ScrollViewDelegate {
 public:
  // Null unless a test sets it, so plain scrolling tests offer nothing to zoom.
  std::shared_ptr<View> zoomView;
  int scrolls = 0;
  int endedZooms = 0;
  double endedScale = 0;
  int endedAnimations = 0;
  std::vector<bool> endedDrags;

  void didScroll(ScrollView&) override { ++scrolls; }
  void didEndDragging(ScrollView&, bool settles) override { endedDrags.push_back(settles); }
  void didEndScrollingAnimation(ScrollView&) override { ++endedAnimations; }
  std::shared_ptr<View> viewForZooming(ScrollView&) override { return zoomView; }
  void didEndZooming(ScrollView&, View&, double scale) override {
    ++endedZooms;
    endedScale = scale;
  }
};

// A scroll view whose content may or may not give up a touch it has.
class AskingScrollView : public ScrollView {
 public:
  using ScrollView::ScrollView;
  // The answer given when the scroll view wants a touch the content already has; false lets the
  // content keep it.
  bool contentGivesUp = true;
  // Stays 0 when the scroll view took the touch before the content had it, because then there is
  // nothing to ask.
  int asked = 0;
  bool touchesShouldCancelInContentView(View&) override {
    ++asked;
    return contentGivesUp;
  }
};

class ScrollViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_->setRootView(root_);
    root_->addSubview(scroll_);
    // 1000 high in a view of 480 leaves offsets from 0 to 520; the width fits exactly, so there is
    // nothing to scroll sideways.
    scroll_->setContentSize({320, 1000});
    scroll_->addSubview(content_);
    scroll_->setDelegate(delegate_);
  }

  void touch(int finger, double x, double y, TouchPhase phase) {
    input_.feed(RawTouch{finger, {x, y}, phase, clock_->now()});
  }
  void advance(double seconds) { clock_->advance(seconds); }
  // One finger from (x, y) moved by (dx, dy) in `steps` moves `stepSeconds`
  // apart; it rests `rest` seconds before lifting.
  void drag(double x, double y, double dx, double dy, int steps, double stepSeconds, double rest) {
    touch(0, x, y, TouchPhase::Began);
    // The last step lands exactly on (x + dx, y + dy), where the finger then lifts. With no rest
    // the lift keeps the speed of the moves; a long enough rest lets it fade, so no glide follows.
    for (int i = 1; i <= steps; ++i) {
      advance(stepSeconds);
      touch(0, x + dx * i / steps, y + dy * i / steps, TouchPhase::Moved);
    }
    advance(rest);
    touch(0, x + dx, y + dy, TouchPhase::Ended);
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  // Shared with content_ below and so declared before it. Tests empty it in place and never
  // replace it, since the recorder holds the same list.
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<View> root_ = std::make_shared<View>();
  TouchInput input_{window_};
  std::shared_ptr<AskingScrollView> scroll_ = std::make_shared<AskingScrollView>(Rect(0, 0, 320, 480));
  std::shared_ptr<TouchRecorder> content_ = std::make_shared<TouchRecorder>("content", Rect(0, 0, 320, 1000), log_);
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
};

TEST_F(ScrollViewTest, ContentTouchesWaitUntilTheDelayOrTheLift) {
  struct Case {
    const char* name;
    bool delays;
    double liftAfter;
    Log beforeLift;
    Log afterLift;
  };
  // The lifts at 0.1 and 0.2 s fall on either side of the delay. A lift within it must deliver
  // began and ended together, or a quick tap would never reach the content.
  const Case cases[] = {
      {"quick tap", true, 0.1, {}, {"content began 0", "content ended 0"}},
      {"held past the delay", true, 0.2, {"content began 0"}, {"content began 0", "content ended 0"}},
      {"no delay", false, 0.01, {"content began 0"}, {"content began 0", "content ended 0"}},
  };
  for (const Case& c : cases) {
    log_->clear();
    scroll_->setDelaysContentTouches(c.delays);
    touch(0, 100, 100, TouchPhase::Began);
    advance(c.liftAfter);
    EXPECT_EQ(*log_, c.beforeLift) << c.name;
    touch(0, 100, 100, TouchPhase::Ended);
    EXPECT_EQ(*log_, c.afterLift) << c.name;
    advance(1);
  }
  // The delay is 0.15 s on the clock, not before.
  log_->clear();
  scroll_->setDelaysContentTouches(true);
  touch(0, 100, 100, TouchPhase::Began);
  advance(0.149);
  EXPECT_TRUE(log_->empty());
  advance(0.002);
  EXPECT_EQ(*log_, (Log{"content began 0"}));
  touch(0, 100, 100, TouchPhase::Cancelled);
}

TEST_F(ScrollViewTest, AFastDragScrollsAndTheContentNeverSeesIt) {
  // The six moves take 0.06 s, well within the delay, so the scroll view takes the finger before
  // the content hears of it. The 0.3 s rest uses up the speed, so the offset stays at 300 and the
  // drag ends without a glide.
  drag(160, 400, 0, -300, 6, 0.01, 0.3);
  // The first entry is read only when the check fails, so an empty log is never indexed.
  EXPECT_TRUE(log_->empty()) << (*log_)[0];
  EXPECT_EQ(scroll_->contentOffset(), (Point{0, 300}));
  EXPECT_EQ(delegate_->endedDrags, (std::vector<bool>{false}));
  EXPECT_GT(delegate_->scrolls, 0);
  EXPECT_EQ(scroll_->asked, 0);  // the content never had it
}

TEST_F(ScrollViewTest, DraggingPastAnEdgeStretchesOnlyWhenBouncing) {
  struct Case {
    bool bounces;
    double dy;        // finger movement; positive pulls the content down
    double during;    // offset while the finger rests
  };
  const Case cases[] = {
      {true, 100, -50},       // past the top: half the overshoot
      {false, 100, 0},        // clamped
      {true, -700, 610},      // past the bottom (max 520): 520 + 180 / 2
      {false, -700, 520},
  };
  for (const Case& c : cases) {
    scroll_->setContentOffset({0, 0});
    scroll_->setBounces(c.bounces);
    // Begins near the edge the finger moves away from. The move of -700 from 470 ends at -230,
    // outside the window, and still counts in full.
    const double y = c.dy > 0 ? 50 : 470;
    touch(0, 160, y, TouchPhase::Began);
    for (int i = 1; i <= 5; ++i) {
      advance(0.01);
      touch(0, 160, y + c.dy * i / 5, TouchPhase::Moved);
    }
    advance(0.5);
    EXPECT_NEAR(scroll_->contentOffset().y, c.during, kNear) << c.bounces << " " << c.dy;
    touch(0, 160, y + c.dy, TouchPhase::Ended);
    // Settling runs in frames, so its last step may come up to one frame after kSettleSeconds.
    advance(ScrollView::kSettleSeconds + ScrollView::kFrameSeconds);
    // Released, the offset is back inside.
    EXPECT_NEAR(scroll_->contentOffset().y, c.dy > 0 ? 0 : 520, kNear) << c.bounces << " " << c.dy;
  }
}

TEST_F(ScrollViewTest, PagingSettlesOnTheNearestPageOrTheNextAfterAFastSwipe) {
  scroll_->setContentSize({320 * 5, 480});
  scroll_->setPagingEnabled(true);
  struct Case {
    const char* name;
    double dx;  // finger movement, negative towards later pages
    int steps;
    double stepSeconds;
    double rest;
    double settled;
  };
  // Pages are 320 wide, so half is 160: 150 falls back to 0 and 170 goes on to 320. The fast drags
  // cover 40 points in 0.02 s, 2000 a second, and turn a page although 40 is far below half.
  const Case cases[] = {
      {"slow, under half a page", -150, 10, 0.1, 0.2, 0},
      {"slow, past half", -170, 10, 0.1, 0.2, 320},
      {"fast and short", -40, 2, 0.01, 0, 640},
      {"fast back from page 2", 40, 2, 0.01, 0, 320},
  };
  double start = 0;
  for (const Case& c : cases) {
    ASSERT_NEAR(scroll_->contentOffset().x, start, kNear) << c.name;
    delegate_->endedAnimations = 0;
    drag(200, 200, c.dx, 0, c.steps, c.stepSeconds, c.rest);
    // Stops 0.02 s short to show that the view is still on its way and did not jump.
    advance(ScrollView::kSettleSeconds - 0.02);
    EXPECT_GT(std::fabs(scroll_->contentOffset().x - c.settled), 0.1) << c.name << ": settled too early";
    advance(0.02 + ScrollView::kFrameSeconds);
    EXPECT_NEAR(scroll_->contentOffset().x, c.settled, kNear) << c.name;
    EXPECT_EQ(delegate_->endedAnimations, 1) << c.name;
    start = c.settled;
  }
}

// A touch that only stops a paging view on its way leaves it between
// pages; the lift lets it settle on the nearest one.
TEST_F(ScrollViewTest, AFingerThatStopsAPagingViewLetsItSettleOnAPageAtTheLift) {
  scroll_->setContentSize({320 * 5, 480});
  scroll_->setPagingEnabled(true);
  drag(200, 200, -170, 0, 10, 0.1, 0.2);
  advance(ScrollView::kFrameSeconds * 3);
  // Caught between 170, where the drag let go, and 320, where it was heading. That is past half a
  // page, so the lift settles on 320 and not on 0.
  const double caught = scroll_->contentOffset().x;
  ASSERT_GT(caught, 170);
  ASSERT_LT(caught, 320);
  touch(0, 100, 100, TouchPhase::Began);
  advance(ScrollView::kSettleSeconds);
  EXPECT_NEAR(scroll_->contentOffset().x, caught, kNear);
  touch(0, 100, 100, TouchPhase::Ended);
  advance(ScrollView::kSettleSeconds + ScrollView::kFrameSeconds);
  EXPECT_NEAR(scroll_->contentOffset().x, 320, kNear);
}

TEST_F(ScrollViewTest, AFastReleaseGlidesOnAndStopsInside) {
  struct Case {
    double dy;          // a flick of two moves 0.01 s apart
    double restBefore;  // before the lift
    bool glides;
    double settled;
  };
  const Case cases[] = {
      {-60, 0, true, 60 + 3000 * 0.3},  // 3000 points a second
      {-60, 0.5, false, 60},            // rested: stays
      {-200, 0, true, 520},             // would pass the end: stops there
  };
  for (const Case& c : cases) {
    scroll_->setContentOffset({0, 0});
    // The first case needs room for its full glide to 960, and 2000 of content allows 1520. The
    // others keep 1000, so the flick of -200 runs into the end at 520.
    scroll_->setContentSize({320, c.settled > 520 ? 2000.0 : 1000.0});
    delegate_->endedDrags.clear();
    delegate_->endedAnimations = 0;
    drag(160, 400, 0, c.dy, 2, 0.01, c.restBefore);
    EXPECT_EQ(scroll_->isDecelerating(), c.glides) << c.dy;
    EXPECT_EQ(delegate_->endedDrags, (std::vector<bool>{c.glides})) << c.dy;
    if (c.glides) {
      advance(0.5);
      const double midway = scroll_->contentOffset().y;
      EXPECT_GT(midway, -c.dy) << c.dy;
      EXPECT_LT(midway, c.settled) << c.dy;
    }
    advance(2);
    EXPECT_NEAR(scroll_->contentOffset().y, c.settled, kNear) << c.dy;
    EXPECT_FALSE(scroll_->isDecelerating());
    EXPECT_EQ(delegate_->endedAnimations, c.glides ? 1 : 0) << c.dy;
  }
}

TEST_F(ScrollViewTest, AnimatedOffsetMovesOnTheClock) {
  scroll_->setContentOffset({0, 200}, true);
  EXPECT_EQ(scroll_->contentOffset().y, 0);
  advance(ScrollView::kSettleSeconds / 2);
  EXPECT_GT(scroll_->contentOffset().y, 0);
  EXPECT_LT(scroll_->contentOffset().y, 200);
  EXPECT_EQ(delegate_->endedAnimations, 0);
  advance(ScrollView::kSettleSeconds / 2 + ScrollView::kFrameSeconds);
  EXPECT_EQ(scroll_->contentOffset().y, 200);
  EXPECT_EQ(delegate_->endedAnimations, 1);
  // A touch catches a moving content where it is.
  scroll_->setContentOffset({0, 0}, true);
  advance(0.1);
  const double caught = scroll_->contentOffset().y;
  touch(0, 100, 100, TouchPhase::Began);
  advance(1);
  EXPECT_EQ(scroll_->contentOffset().y, caught);
  touch(0, 100, 100, TouchPhase::Ended);
  // The finger stayed down for a second, far longer than the delay, yet a touch that stops moving
  // content is not passed on to it.
  EXPECT_TRUE(log_->empty());
}

TEST_F(ScrollViewTest, AWheelMovesTheOffsetInsideTheEdgesButNotUnderAFinger) {
  struct Case {
    const char* name;
    double from;
    double dy;
    bool moved;
    double to;
  };
  // Content 1000 in a 480 view: the offset goes from 0 to 520.
  const Case cases[] = {
      {"down", 0, 120, true, 120},
      {"up", 200, -50, true, 150},
      {"past the end: stops there", 500, 100, true, 520},
      {"at the end: the wheel is left to others", 520, 40, false, 520},
      {"at the top, upwards", 0, -40, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    scroll_->setContentOffset({0, c.from});
    // Taken after setContentOffset, which may call didScroll itself; only the wheel's own calls
    // are to be counted.
    const int scrolls = delegate_->scrolls;
    EXPECT_EQ(scroll_->scrollByWheel({0, c.dy}), c.moved);
    EXPECT_EQ(scroll_->contentOffset().y, c.to);
    EXPECT_EQ(delegate_->scrolls - scrolls, c.moved ? 1 : 0);
    // Across, the content is no wider than the view.
    EXPECT_FALSE(scroll_->scrollByWheel({30, 0}));
    EXPECT_EQ(scroll_->contentOffset().x, 0);
  }
  // A finger holds the content: the wheel does not pull it away.
  scroll_->setContentOffset({0, 100});
  touch(0, 100, 100, TouchPhase::Began);
  EXPECT_FALSE(scroll_->scrollByWheel({0, 50}));
  EXPECT_EQ(scroll_->contentOffset().y, 100);
  touch(0, 100, 100, TouchPhase::Ended);
}

TEST_F(ScrollViewTest, AWheelOnAPagingViewMovesOnePageAndIgnoresTheWheelUntilItSettled) {
  scroll_->setContentSize({320 * 3, 480});
  scroll_->setPagingEnabled(true);
  EXPECT_TRUE(scroll_->scrollByWheel({4, 0}));
  // Returns true although it adds nothing, so the wheel is used up here; the view settles on 320
  // and not 640.
  EXPECT_TRUE(scroll_->scrollByWheel({100, 0}));  // the same turn of the wheel
  advance(ScrollView::kSettleSeconds + ScrollView::kFrameSeconds);
  EXPECT_NEAR(scroll_->contentOffset().x, 320, kNear);
  EXPECT_EQ(delegate_->endedAnimations, 1);
  EXPECT_TRUE(scroll_->scrollByWheel({-3, 0}));
  advance(ScrollView::kSettleSeconds + ScrollView::kFrameSeconds);
  EXPECT_NEAR(scroll_->contentOffset().x, 0, kNear);
  EXPECT_FALSE(scroll_->scrollByWheel({-3, 0})) << "no page before the first";
}

TEST_F(ScrollViewTest, ADragKeepsAControlsTouchButTakesAPlainViews) {
  // A plain ScrollView, because AskingScrollView overrides the question with one fixed answer for
  // all views. It is added after scroll_ and fills the same frame, so it lies on top and gets the
  // touches.
  auto plainScroll = std::make_shared<ScrollView>(Rect(0, 0, 320, 480));
  root_->addSubview(plainScroll);
  plainScroll->setContentSize({320, 1000});
  auto button = std::make_shared<Button>(ButtonType::Custom, Rect(0, 0, 320, 100));
  int taps = 0;
  button->addAction(ControlEventTouchUpInside, [&] { ++taps; });
  plainScroll->addSubview(button);
  plainScroll->addSubview(std::make_shared<View>(Rect(0, 100, 320, 900)));
  struct Case {
    double y;  // where the finger goes down
    double offset;
    int taps;
  };
  // At 50 the finger is on the button, which keeps it: no scrolling, and lifting at 20, still
  // inside, is a tap. At 300 it is on the plain view, and the 30 points scroll the content.
  const Case cases[] = {{50, 0, 1}, {300, 30, 0}};
  for (const Case& c : cases) {
    plainScroll->setContentOffset({0, 0});
    taps = 0;
    touch(0, 160, c.y, TouchPhase::Began);
    advance(0.2);  // the content has the finger
    touch(0, 160, c.y - 15, TouchPhase::Moved);
    touch(0, 160, c.y - 30, TouchPhase::Moved);
    advance(0.2);  // rests: no glide
    touch(0, 160, c.y - 30, TouchPhase::Ended);
    advance(1);
    EXPECT_NEAR(plainScroll->contentOffset().y, c.offset, kNear) << c.y;
    EXPECT_EQ(taps, c.taps) << c.y;
  }
}

// A zoomable picture, as a camera screen has it: a 320x240 view zoomed in
// a 320x240 scroll view that does not bounce.
class ZoomTest : public ScrollViewTest {
 protected:
  // Replaces the base SetUp rather than adding to it. The content is as large as the view, so
  // nothing scrolls until it is zoomed.
  void SetUp() override {
    window_->setRootView(root_);
    root_->addSubview(scroll_);
    scroll_->setFrame({0, 0, 320, 240});
    scroll_->setBounces(false);
    scroll_->setMaximumZoomScale(4);
    scroll_->setContentSize({320, 240});
    content_->setFrame({0, 0, 320, 240});
    content_->setMultipleTouchEnabled(true);
    scroll_->addSubview(content_);
    delegate_->zoomView = content_;
    scroll_->setDelegate(delegate_);
  }
};

TEST_F(ZoomTest, ADragOnTheZoomedPictureAsksTheContent) {
  struct Case {
    bool givesUp;
    Log log;
    double offsetX;
  };
  const Case cases[] = {
      {false, {"content began 0", "content moved 0", "content moved 0", "content ended 0"}, 0},
      {true, {"content began 0", "content cancelled 0"}, 100},
  };
  for (const Case& c : cases) {
    scroll_->setZoomScale(2);
    scroll_->setContentOffset({0, 0});
    log_->clear();
    scroll_->asked = 0;
    scroll_->contentGivesUp = c.givesUp;
    touch(0, 200, 100, TouchPhase::Began);
    advance(0.2);  // the picture has the finger
    touch(0, 150, 100, TouchPhase::Moved);
    touch(0, 100, 100, TouchPhase::Moved);
    touch(0, 100, 100, TouchPhase::Ended);
    EXPECT_EQ(*log_, c.log) << c.givesUp;
    // One question for two moves: the first answer holds until the finger lifts.
    EXPECT_EQ(scroll_->asked, 1) << c.givesUp;
    // Read before the clock moves, so a glide after the lift could not add to it.
    EXPECT_EQ(scroll_->contentOffset().x, c.offsetX) << c.givesUp;
    advance(2);
  }
}

TEST_F(ZoomTest, ASecondFingerCancelsTheContentAndZoomsUpToTheMaximum) {
  touch(0, 140, 120, TouchPhase::Began);
  advance(0.2);
  touch(1, 180, 120, TouchPhase::Began);
  EXPECT_EQ(*log_, (Log{"content began 0", "content began 1"}));
  // Spread from 40 to 120 points apart (x3), then to 280 (x7, beyond 4).
  touch(0, 100, 120, TouchPhase::Moved);
  touch(1, 220, 120, TouchPhase::Moved);
  EXPECT_EQ(*log_, (Log{"content began 0", "content began 1", "content cancelled 0", "content cancelled 1"}));
  EXPECT_EQ(scroll_->asked, 1);
  EXPECT_TRUE(scroll_->isZooming());
  EXPECT_DOUBLE_EQ(scroll_->zoomScale(), 3);
  // The picture point under the fingers' centre (160, 120) stays there.
  EXPECT_DOUBLE_EQ(scroll_->contentOffset().x, 320);
  // At scale 3 the point (160, 120) lies at (480, 360) in the content; taking off its place in the
  // view leaves an offset of (320, 240).
  EXPECT_DOUBLE_EQ(scroll_->contentOffset().y, 240);
  EXPECT_EQ(content_->frame(), Rect(0, 0, 960, 720));
  touch(0, 20, 120, TouchPhase::Moved);
  touch(1, 300, 120, TouchPhase::Moved);
  EXPECT_DOUBLE_EQ(scroll_->zoomScale(), 4);
  EXPECT_EQ(delegate_->endedZooms, 0);
  touch(0, 20, 120, TouchPhase::Ended);
  touch(1, 300, 120, TouchPhase::Ended);
  EXPECT_EQ(delegate_->endedZooms, 1);
  EXPECT_DOUBLE_EQ(delegate_->endedScale, 4);
  EXPECT_EQ(scroll_->contentSize(), (Size{1280, 960}));
  // Two began and two cancelled: the later moves and lifts never reach content that was told of a
  // cancel.
  EXPECT_EQ(log_->size(), 4u);
}

TEST_F(ZoomTest, ContentThatKeepsItsFingersIsNotZoomed) {
  scroll_->contentGivesUp = false;
  touch(0, 140, 120, TouchPhase::Began);
  advance(0.2);
  touch(1, 180, 120, TouchPhase::Began);
  touch(0, 100, 120, TouchPhase::Moved);
  touch(1, 220, 120, TouchPhase::Moved);
  touch(0, 100, 120, TouchPhase::Ended);
  touch(1, 220, 120, TouchPhase::Ended);
  EXPECT_EQ(scroll_->zoomScale(), 1);
  EXPECT_EQ(delegate_->endedZooms, 0);
  EXPECT_EQ(*log_, (Log{"content began 0", "content began 1", "content moved 0", "content moved 1",
                        "content ended 0", "content ended 1"}));
}

TEST_F(ZoomTest, TwoFingersWithinTheDelayZoomWithoutTheContent) {
  touch(0, 140, 120, TouchPhase::Began);
  touch(1, 180, 120, TouchPhase::Began);
  touch(1, 240, 120, TouchPhase::Moved);  // 100 apart: x2.5
  // Runs past the delay with both fingers down: a zoom that has begun must drop the touches that
  // were waiting for the content.
  advance(1);
  touch(0, 140, 120, TouchPhase::Ended);
  touch(1, 240, 120, TouchPhase::Ended);
  EXPECT_TRUE(log_->empty());
  EXPECT_EQ(scroll_->asked, 0);
  EXPECT_DOUBLE_EQ(scroll_->zoomScale(), 2.5);
  EXPECT_EQ(delegate_->endedZooms, 1);
}

TEST_F(ZoomTest, ZoomFromCodeIsClampedAndNonPositiveScalesAreIgnored) {
  struct Case {
    double requested;
    double scale;
  };
  // The order matters: 9 leaves the scale at its maximum of 4, and 0 and -1 must then keep that 4,
  // while 0.2 rises to the minimum of 1.
  const Case cases[] = {{2, 2}, {9, 4}, {0, 4}, {-1, 4}, {0.2, 1}};
  for (const Case& c : cases) {
    scroll_->setZoomScale(c.requested);
    EXPECT_EQ(scroll_->zoomScale(), c.scale) << c.requested;
    EXPECT_EQ(scroll_->contentSize(), (Size{320 * c.scale, 240 * c.scale})) << c.requested;
  }
  // Five requests but three reports: 2, 4 and 1. The two ignored ones are not reported.
  EXPECT_EQ(delegate_->endedZooms, 3);
  // Limits that are not positive are ignored too.
  scroll_->setMaximumZoomScale(0);
  scroll_->setMinimumZoomScale(-1);
  EXPECT_EQ(scroll_->maximumZoomScale(), 4);
  EXPECT_EQ(scroll_->minimumZoomScale(), 1);
}

}  // namespace
}  // namespace platform
