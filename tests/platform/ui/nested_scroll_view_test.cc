// A pager of three pages, each a zooming scroll view holding a picture
// smaller than the page, used by the driver's fingers.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

constexpr double kNear = 1e-6;
constexpr double kPage = 320;
constexpr double kPageHeight = 416;

class ZoomDelegate : public ScrollViewDelegate {
 public:
  explicit ZoomDelegate(std::shared_ptr<View> picture) : picture_(std::move(picture)) {}
  std::shared_ptr<View> viewForZooming(ScrollView&) override { return picture_; }

 private:
  std::shared_ptr<View> picture_;
};

class NestedScrollViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    window_->setRootView(root_);
    root_->addSubview(pager_);
    pager_->setPagingEnabled(true);
    pager_->setContentSize({kPage * 3, kPageHeight});
    for (int n = 0; n < 3; ++n) {
      auto page = std::make_shared<ScrollView>(Rect(kPage * n, 0, kPage, kPageHeight));
      auto picture = std::make_shared<View>(Rect(0, 88, kPage, 240));
      page->addSubview(picture);
      page->setMinimumZoomScale(1);
      page->setMaximumZoomScale(3);
      delegates_.push_back(std::make_shared<ZoomDelegate>(picture));
      page->setDelegate(delegates_.back());
      pager_->addSubview(page);
      pages_.push_back(page);
    }
  }

  // The pager after its settle, if it settles.
  double settledPager() {
    driver_.advance(ScrollView::kSettleSeconds + ScrollView::kFrameSeconds);
    return pager_->contentOffset().x;
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<View> root_ = std::make_shared<View>();
  std::shared_ptr<ScrollView> pager_ = std::make_shared<ScrollView>(Rect(0, 0, kPage, kPageHeight));
  std::vector<std::shared_ptr<ScrollView>> pages_;
  std::vector<std::shared_ptr<ZoomDelegate>> delegates_;
  UiDriver driver_{window_};
};

TEST_F(NestedScrollViewTest, TwoFingersZoomThePageWithinItsLimitsAndOneFingerPagesAnUnzoomedOne) {
  ASSERT_TRUE(driver_.drag(pages_[0], {-200, 0})) << driver_.lastFailure();
  EXPECT_NEAR(settledPager(), kPage, kNear);
  EXPECT_EQ(pages_[0]->contentOffset(), (Point{0, 0}));

  struct Case {
    double pinch;
    double zoom;
  };
  const Case cases[] = {{2, 2}, {5, 3}, {0.1, 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pinch);
    ASSERT_TRUE(driver_.pinch(pages_[1], c.pinch)) << driver_.lastFailure();
    EXPECT_NEAR(pages_[1]->zoomScale(), c.zoom, kNear);
    EXPECT_NEAR(settledPager(), kPage, kNear);
  }

  // Back at scale 1 the picture fits: one finger pages again.
  ASSERT_TRUE(driver_.drag(pages_[1], {200, 0})) << driver_.lastFailure();
  EXPECT_NEAR(settledPager(), 0, kNear);
}

TEST_F(NestedScrollViewTest, AZoomedPagePansFirstAndThePagerTakesOverAtItsEdge) {
  const auto& page = pages_[0];
  ASSERT_TRUE(driver_.pinch(page, 2)) << driver_.lastFailure();
  ASSERT_NEAR(page->zoomScale(), 2, kNear);
  page->setContentOffset({100, 0});
  // Slow drags: neither view glides on after the lift.
  ASSERT_TRUE(driver_.drag(page, {-60, 0}, 3, 30)) << driver_.lastFailure();
  EXPECT_NEAR(page->contentOffset().x, 160, kNear);
  EXPECT_NEAR(settledPager(), 0, kNear);

  // 160 points of room left: the rest of the way moves the pager.
  ASSERT_TRUE(driver_.drag(page, {-400, 0}, 4, 40)) << driver_.lastFailure();
  EXPECT_NEAR(page->contentOffset().x, kPage, kNear);  // its right edge at zoom 2
  EXPECT_NEAR(pager_->contentOffset().x, 240, kNear);
  EXPECT_NEAR(settledPager(), kPage, kNear);
  EXPECT_NEAR(page->zoomScale(), 2, kNear);

  // Dragged back onto the zoomed page, which is at its right edge: the
  // finger moving right pans it from there, the pager stays.
  ASSERT_TRUE(driver_.drag(pages_[1], {200, 0})) << driver_.lastFailure();
  ASSERT_NEAR(settledPager(), 0, kNear);
  ASSERT_TRUE(driver_.drag(page, {50, 0}, 3, 30)) << driver_.lastFailure();
  EXPECT_NEAR(page->contentOffset().x, kPage - 50, kNear);
  EXPECT_NEAR(settledPager(), 0, kNear);
}

// A finger that lands on a page while the pager settles stops the pager
// under it; lifted, the pager settles on the nearest page.
TEST_F(NestedScrollViewTest, AFingerOnAPageStopsTheSettlingPager) {
  ASSERT_TRUE(driver_.drag(pages_[0], {-200, 0})) << driver_.lastFailure();
  driver_.advance(ScrollView::kFrameSeconds * 3);
  const double caught = pager_->contentOffset().x;
  ASSERT_GT(caught, 200);
  ASSERT_LT(caught, kPage);
  const Point p{160, 200};
  driver_.input().feed(RawTouch{0, p, TouchPhase::Began, clock_->now()});
  driver_.advance(ScrollView::kSettleSeconds);
  EXPECT_NEAR(pager_->contentOffset().x, caught, kNear);
  driver_.input().feed(RawTouch{0, p, TouchPhase::Ended, clock_->now()});
  EXPECT_NEAR(settledPager(), kPage, kNear);
}

}  // namespace
}  // namespace platform
