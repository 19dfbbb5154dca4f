/*
 * Checks a spinner, a progress bar and a page control on their own, without view controllers. The
 * spinner runs on a virtual clock, so a minute of animation takes no real time. The page control
 * is tapped with raw touches fed into a window, which also exercises hit testing and the
 * value-changed action.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

#include "platform/MainLoop.h"
#include "platform/ui/ActivityIndicator.h"
#include "platform/ui/Animation.h"
#include "platform/ui/PageControl.h"
#include "platform/ui/ProgressBar.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

TEST(ActivityIndicator, SpinsWhileAnimatingAndHidesWhenStopped) {
  auto clock = std::make_shared<VirtualClock>();
  auto loop = MainLoop::create(clock);
  for (bool hides : {true, false}) {
    SCOPED_TRACE(hides);
    auto spinner = std::make_shared<ActivityIndicator>(ActivityIndicatorStyle::WhiteLarge);
    EXPECT_EQ(spinner->frame().size, (Size{37, 37}));
    spinner->setHidesWhenStopped(hides);
    // The setting takes effect at once on a spinner that was never started.
    EXPECT_EQ(spinner->isHidden(), hides);
    spinner->startAnimating();
    EXPECT_FALSE(spinner->isHidden());
    auto spin = spinner->animationForKey("spin");
    ASSERT_NE(spin, nullptr);
    // A minute later the spin still runs: it has no end of its own and goes away only with
    // stopAnimating.
    clock->advance(60);
    EXPECT_TRUE(spin->isRunning());
    spinner->stopAnimating();
    EXPECT_EQ(spinner->animationForKey("spin"), nullptr);
    EXPECT_EQ(spinner->isHidden(), hides);
  }
  ActivityIndicator small(ActivityIndicatorStyle::Gray);
  small.setCenter({100, 100});
  // Changing the style resizes the view around its centre, not from its top left corner.
  small.setStyle(ActivityIndicatorStyle::WhiteLarge);
  EXPECT_EQ(small.center(), (Point{100, 100}));
  EXPECT_EQ(small.bounds().size, (Size{37, 37}));
}

// NaN needs a case of its own because it compares false with both limits; it has to count as 0.
// The fill follows the clamped value: 0.25 of 200 points is 50.
TEST(ProgressBar, ClampsItsFraction) {
  const struct {
    double set;
    double shown;
  } cases[] = {{0.25, 0.25}, {-1, 0}, {1.5, 1}, {std::numeric_limits<double>::quiet_NaN(), 0}};
  for (const auto& c : cases) {
    ProgressBar bar;
    bar.setFrame(Rect(0, 0, 200, 9));
    bar.setProgress(c.set);
    EXPECT_EQ(bar.progress(), c.shown);
    EXPECT_EQ(bar.filledRect(), Rect(0, 0, 200 * c.shown, 9));
  }
}

TEST(PageControl, TapsStepTowardsTheTappedSide) {
  struct Case {
    int pages;
    int current;
    double tapX;  // in a 160-wide control
    int after;
    int changes;
  };
  // The middle is at 80, so 120 steps forward and 20 back. At the first or last page a tap
  // outwards changes nothing and sends no action.
  const Case cases[] = {
      {3, 0, 120, 1, 1}, {3, 1, 20, 0, 1}, {3, 2, 120, 2, 0}, {3, 0, 20, 0, 0}, {1, 0, 120, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.pages) + " " + std::to_string(c.current) + " " + std::to_string(c.tapX));
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    TouchInput input(window);
    auto pages = std::make_shared<PageControl>(Rect(80, 400, 160, 36));
    window->addSubview(pages);
    pages->setNumberOfPages(c.pages);
    pages->setCurrentPage(c.current);
    int changes = 0;
    pages->addAction(ControlEventValueChanged, [&] { ++changes; });
    // Touches are in window coordinates: 120 within the control is 200 here.
    input.feed({0, {80 + c.tapX, 410}, TouchPhase::Began, 1});
    input.feed({0, {80 + c.tapX, 410}, TouchPhase::Ended, 1.1});
    EXPECT_EQ(pages->currentPage(), c.after);
    EXPECT_EQ(changes, c.changes);
  }
  PageControl single;
  single.setNumberOfPages(1);
  EXPECT_EQ(single.visibleDots(), 1);
  single.setHidesForSinglePage(true);
  EXPECT_EQ(single.visibleDots(), 0);
  // With one page the only valid index is 0, so 5 is brought down to it.
  single.setCurrentPage(5);
  EXPECT_EQ(single.currentPage(), 0);
  EXPECT_EQ(PageControl::sizeForNumberOfPages(10), (Size{160, 36}));
}

}  // namespace
}  // namespace platform
