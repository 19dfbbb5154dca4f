// The zoomable scroll view: double taps zoom in at the tap or out, a pinch
// rebases the platform's limits on the true zoom once the bounce settled,
// and no zoom request can divide by zero or leave the true limits.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

#include "platform/MainLoop.h"
#include "camera-app/screens/ZoomScrollView.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/ViewController.h"
#include "platform/ui/Window.h"

namespace {

// Puts a ZoomScrollView around a 320 x 240 picture and checks its zoom under double taps, pinches
// and direct requests. Two scales matter: the true zoom, which callers see and which stays between
// 1 and 4, and the platform's own. Once a zoom has settled, the true factor sits in the picture's
// transform and the platform's limits are the true limits divided by it. The recorder serves as
// delegate: it names the view to zoom and notes each end of zooming. Animations and bounces finish
// only as the virtual clock is advanced, so the tests advance it before they read a result.
class ZoomRecorder : public ZoomScrollViewDelegate {
 public:
  std::shared_ptr<platform::View> viewForZooming(platform::ScrollView&) override { return zoomed; }
  void didEndZooming(platform::ScrollView&, platform::View& view, double scale) override {
    ends.push_back(scale);
    lastView = &view;
  }
  std::shared_ptr<platform::View> zoomed;
  std::vector<double> ends;
  platform::View* lastView = nullptr;
};

class ZoomScrollViewTest : public ::testing::Test {
 protected:
  // Builds the scroll view inside a real window, since the simulated touches have to find it
  // there. It lies at the window's origin, so a tap point is the same in both coordinate systems.
  void SetUp() override {
    auto root = std::make_shared<platform::ViewController>();
    platform::RootViewController::set(window_, root);
    ui_.advance(0.5);
    scroll_ = ZoomScrollView::create({0, 0, 320, 240});
    picture_ = std::make_shared<platform::ImageView>(platform::Rect(0, 0, 320, 240));
    scroll_->addSubview(picture_);
    scroll_->setContentSize({320, 240});
    // Filled in before the delegate is attached, so the scroll view never meets a delegate without
    // a view to zoom.
    delegate_->zoomed = picture_;
    scroll_->setDelegate(delegate_);
    scroll_->setMinimumZoomScale(1);
    scroll_->setMaximumZoomScale(4);
    root->view()->addSubview(scroll_);
    // Lets the new view settle in the window before the first touch.
    ui_.advance(0.1);
  }

  // No time passes between the two taps, so they count as one double tap; the half second
  // afterwards lets the zoom animation end.
  void doubleTapAt(platform::Point p) {
    ui_.tapAt(p);
    ui_.tapAt(p);
    ui_.advance(0.5);
  }

  // Declared first, so the loop with its virtual clock exists before the window and the driver and
  // outlives them.
  std::shared_ptr<platform::MainLoop> loop_ = platform::MainLoop::create(std::make_shared<platform::VirtualClock>());
  std::shared_ptr<platform::Window> window_ = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
  // Built from window_, so it has to stay declared after it.
  platform::UiDriver ui_{window_};
  std::shared_ptr<ZoomScrollView> scroll_;
  std::shared_ptr<platform::ImageView> picture_;
  std::shared_ptr<ZoomRecorder> delegate_ = std::make_shared<ZoomRecorder>();
};

struct DoubleTapCase {
  const char* name;
  // The options set before the taps. With both on, the current zoom decides: at the minimum it
  // zooms in, above it out.
  bool zoomIn, zoomOut;
  double startZoom;
  double endZoom;
  platform::Point endOffset;
  int delegateEnds;  // didEndZooming calls caused by the double tap
};

void PrintTo(const DoubleTapCase& c, std::ostream* os) { *os << c.name; }

class ZoomDoubleTapTest : public ZoomScrollViewTest, public ::testing::WithParamInterface<DoubleTapCase> {};

TEST_P(ZoomDoubleTapTest, ZoomsByTheOptionsSet) {
  const DoubleTapCase& c = GetParam();
  scroll_->setZoomInOnDoubleTap(c.zoomIn);
  scroll_->setZoomOutOnDoubleTap(c.zoomOut);
  scroll_->setZoomScale(c.startZoom, false);
  // Setting the start zoom may move the content, and the expected offsets are counted from the
  // origin.
  scroll_->setContentOffset({0, 0});
  // Forgets calls caused by setting the start zoom, so the count covers the double tap alone.
  delegate_->ends.clear();
  doubleTapAt({200, 100});
  EXPECT_DOUBLE_EQ(scroll_->zoomScale(), c.endZoom);
  EXPECT_NEAR(scroll_->contentOffset().x, c.endOffset.x, 1e-9);
  EXPECT_NEAR(scroll_->contentOffset().y, c.endOffset.y, 1e-9);
  EXPECT_EQ(static_cast<int>(delegate_->ends.size()), c.delegateEnds);
  // The frame takes the transform into account: at zoom 4 it is 320 * 4 = 1280 wide.
  EXPECT_NEAR(picture_->frame().size.width, 320 * c.endZoom, 1e-9);
}

// A tap at (200, 100) zoomed to 4 lands at 200 * 4 - 160 and 100 * 4 - 120.
INSTANTIATE_TEST_SUITE_P(
    DoubleTaps, ZoomDoubleTapTest,
    ::testing::Values(DoubleTapCase{"BothAtMinimumZoomsInAtTheTap", true, true, 1, 4, {640, 280}, 1},
                      DoubleTapCase{"BothAboveMinimumZoomsOut", true, true, 2, 1, {0, 0}, 1},
                      DoubleTapCase{"InOnlyAtMaximumStays", true, false, 4, 4, {0, 0}, 0},
                      DoubleTapCase{"OutOnlyAtMinimumStays", false, true, 1, 1, {0, 0}, 0},
                      DoubleTapCase{"NeitherDoesNothing", false, false, 2, 2, {0, 0}, 0}),
    [](const ::testing::TestParamInfo<DoubleTapCase>& info) { return info.param.name; });

TEST_F(ZoomScrollViewTest, AnimatedZoomEndsAfterItsAnimation) {
  scroll_->setZoomInOnDoubleTap(true);
  ui_.tapAt({200, 100});
  ui_.tapAt({200, 100});
  // Still empty right after the second tap: the delegate hears of the end when the animation is
  // over, not when it starts.
  EXPECT_TRUE(delegate_->ends.empty());
  // The small extra puts the clock clearly past the end of the animation.
  ui_.advance(ZoomScrollView::kAnimationSeconds + 0.05);
  ASSERT_EQ(delegate_->ends.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate_->ends[0], 4);
  EXPECT_EQ(delegate_->lastView, picture_.get());
}

TEST_F(ZoomScrollViewTest, APinchRebasesThePlatformLimitsOnTheTrueZoom) {
  ASSERT_TRUE(ui_.pinch(scroll_, 2.0));
  // While the bounce may still run the picture sits in the wrapper.
  EXPECT_TRUE(scroll_->isWrapping());
  ui_.advance(0.5);
  EXPECT_FALSE(scroll_->isWrapping());
  EXPECT_NEAR(scroll_->zoomScale(), 2, 1e-6);
  // The limits are divided by the true zoom: 1 / 2 = 0.5 below and 4 / 2 = 2 above.
  EXPECT_NEAR(scroll_->platformMinimumZoomScale(), 0.5, 1e-6);
  EXPECT_NEAR(scroll_->platformMaximumZoomScale(), 2, 1e-6);
  // The factor 2 has moved into the picture's transform, so the platform starts again from 1.
  EXPECT_DOUBLE_EQ(scroll_->platformZoomScale(), 1);
  // The wrapper was there for the bounce; afterwards the picture is a direct child again.
  EXPECT_EQ(picture_->superview().get(), scroll_.get());
  EXPECT_NEAR(picture_->transform().a, 2, 1e-6);
  ASSERT_FALSE(delegate_->ends.empty());
  EXPECT_NEAR(delegate_->ends.back(), 2, 1e-6);
  EXPECT_EQ(delegate_->lastView, picture_.get());

  // The next pinch starts from the rebased zoom: twice again reaches the limit 4.
  ASSERT_TRUE(ui_.pinch(scroll_, 2.0));
  ui_.advance(0.5);
  EXPECT_NEAR(scroll_->zoomScale(), 4, 1e-6);
  // At the limit 4 / 4 = 1 remains, so the platform itself allows no further enlargement.
  EXPECT_NEAR(scroll_->platformMaximumZoomScale(), 1, 1e-6);
  EXPECT_NEAR(picture_->frame().size.width, 1280, 1e-3);
}

struct ZoomRequestCase {
  const char* name;
  double request;
  double expected;
  // Whether the picture still carries a transform afterwards; at zoom 1 it must be exactly the
  // identity.
  bool transformed;
};

void PrintTo(const ZoomRequestCase& c, std::ostream* os) { *os << c.name; }

class ZoomRequestTest : public ZoomScrollViewTest, public ::testing::WithParamInterface<ZoomRequestCase> {};

TEST_P(ZoomRequestTest, KeepsTheTrueZoomInsideItsLimits) {
  const ZoomRequestCase& c = GetParam();
  // Starts at 2, away from both limits, so that an ignored request can be told from a clamped one.
  scroll_->setZoomScale(2, false);
  scroll_->setZoomScale(c.request, false);
  // An exact comparison on purpose: a zoom near a limit has to become that limit and not stay a
  // hair beside it.
  EXPECT_EQ(scroll_->zoomScale(), c.expected);
  EXPECT_TRUE(std::isfinite(scroll_->platformMinimumZoomScale()));
  EXPECT_TRUE(std::isfinite(scroll_->platformMaximumZoomScale()));
  // This division is why zero must not get through: 4 / 2 gives 2, but a zoom of 0 would give no
  // finite limit.
  EXPECT_NEAR(scroll_->platformMaximumZoomScale(), 4 / c.expected, 1e-12);
  EXPECT_EQ(!(picture_->transform() == platform::AffineTransform::identity()), c.transformed);
}

// Not a number compares false with everything, so clamping by comparisons could let it pass; it
// has a case of its own. The two near cases lie 5e-6 from 4 and from 1 and have to snap to them.
INSTANTIATE_TEST_SUITE_P(
    Requests, ZoomRequestTest,
    ::testing::Values(ZoomRequestCase{"ZeroIsIgnored", 0, 2, true},
                      ZoomRequestCase{"NegativeIsIgnored", -3, 2, true},
                      ZoomRequestCase{"NotANumberIsIgnored", std::numeric_limits<double>::quiet_NaN(), 2, true},
                      ZoomRequestCase{"AboveTheMaximumIsClamped", 10, 4, true},
                      ZoomRequestCase{"BelowTheMinimumIsClamped", 0.25, 1, false},
                      ZoomRequestCase{"NearTheMaximumIsTheMaximum", 4 - 5e-6, 4, true},
                      ZoomRequestCase{"NearOneLeavesNoTransform", 1 + 5e-6, 1, false}),
    [](const ::testing::TestParamInfo<ZoomRequestCase>& info) { return info.param.name; });

TEST_F(ZoomScrollViewTest, AZeroSizedFrameIgnoresAProgrammaticZoom) {
  // With no size there is no area to centre on a point, so the request has to leave zoom,
  // transform and delegate untouched.
  scroll_->setFrame({0, 0, 0, 0});
  delegate_->ends.clear();
  scroll_->setZoomScale(3, {10, 10}, false);
  EXPECT_EQ(scroll_->zoomScale(), 1);
  EXPECT_TRUE(delegate_->ends.empty());
  EXPECT_EQ(picture_->transform(), platform::AffineTransform::identity());
}

TEST_F(ZoomScrollViewTest, ContentSmallerThanTheViewNeverGetsAnOffset) {
  // At zoom 2 this becomes 200 x 100, still smaller than 320 x 240, so the far point (300, 230)
  // must not scroll it.
  picture_->setFrame({0, 0, 100, 50});
  scroll_->setZoomScale(2, {300, 230}, false);
  EXPECT_EQ(scroll_->contentOffset().x, 0);
  EXPECT_EQ(scroll_->contentOffset().y, 0);
}

TEST_F(ZoomScrollViewTest, ARequestWithoutAZoomViewChangesNothing) {
  // The delegate stays attached but names no view, so the request has nothing to scale and must
  // not report an end either.
  delegate_->zoomed = nullptr;
  scroll_->setZoomScale(3, false);
  EXPECT_EQ(scroll_->zoomScale(), 1);
  EXPECT_TRUE(delegate_->ends.empty());
}

}  // namespace
