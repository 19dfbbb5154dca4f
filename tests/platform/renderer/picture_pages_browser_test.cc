// Two picture pages in a pager, each page a zooming scroll view, used by a
// person through the page alone: two fingers (the page's Alt-drag) zoom a
// picture, one finger (a mouse drag) pages.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <vector>

#include "platform/Image.h"
#include "fixture/test_jpeg.h"
#include "renderer_browser_fixture.h"
#include "platform/testing/PersonClient.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/ScrollView.h"
#include "platform/ui/ViewController.h"

namespace platform::renderer {
namespace {

// Builds a screen whose paging scroll view holds two zooming scroll views, shows it in a browser
// through the renderer, and drives it with simulated gestures. Gestures go in on the page while
// the checks read the model's zoom scale and content offset, so each check waits for the model to
// arrive and settle. The steps build on one another: every pinch starts from the zoom the last one
// left, and the drag needs the picture back at scale 1.
constexpr double kPage = 320;
constexpr double kPageHeight = 416;

class PicturePages : public ViewController, public ScrollViewDelegate {
 public:
  void viewDidLoad() override {
    view()->setBackgroundColor(Color::black());
    pager = std::make_shared<ScrollView>(Rect(0, 20, kPage, kPageHeight));
    pager->setPagingEnabled(true);
    pager->setClipsToBounds(true);
    pager->setContentSize({kPage * 2, kPageHeight});
    for (int n = 0; n < 2; ++n) {
      auto page = std::make_shared<ScrollView>(Rect(kPage * n, 0, kPage, kPageHeight));
      page->setClipsToBounds(true);
      page->setMinimumZoomScale(1);
      page->setMaximumZoomScale(3);
      // 88 centres the picture vertically: (416 - 240) / 2.
      auto picture = std::make_shared<ImageView>(Rect(0, 88, kPage, 240));
      picture->setImage(Image::fromBytes(rendererfixture::testJpeg(320, 240, n * 7)));
      page->addSubview(picture);
      // Both pages share this controller as delegate. shared_from_this() needs the controller to
      // be owned by a shared_ptr already, as screen_ is.
      page->setDelegate(std::static_pointer_cast<PicturePages>(shared_from_this()));
      pager->addSubview(page);
      pages.push_back(page);
      pictures.push_back(picture);
    }
    view()->addSubview(pager);
  }
  // Tells the pages apart by address. pages and pictures are filled together, so one index fits
  // both; a scroll view that isn't one of the pages gets null.
  std::shared_ptr<View> viewForZooming(ScrollView& scroll) override {
    for (std::size_t n = 0; n < pages.size(); ++n) {
      if (pages[n].get() == &scroll) return pictures[n];
    }
    return nullptr;
  }

  std::shared_ptr<ScrollView> pager;
  std::vector<std::shared_ptr<ScrollView>> pages;
  std::vector<std::shared_ptr<ImageView>> pictures;
};

class PicturePagesBrowserTest : public RendererBrowserTest {
 protected:
  void SetUp() override {
    RendererBrowserTest::SetUp();
    // A skip or fatal failure in the base SetUp returns only from that function, so it has to be
    // checked here before the browser is used.
    if (IsSkipped() || HasFatalFailure()) return;
    showOnPhone(screen_);
  }

  bool modelAtRest() const override {
    // The pager is null until viewDidLoad has run; with nothing to scroll, the screen counts as at
    // rest.
    if (!screen_->pager) return true;
    std::vector<std::shared_ptr<ScrollView>> all = screen_->pages;
    all.push_back(screen_->pager);
    for (const auto& scroll : all) {
      if (scroll->isTracking() || scroll->isDragging() || scroll->isDecelerating()) return false;
    }
    return true;
  }

  std::shared_ptr<PicturePages> screen_ = std::make_shared<PicturePages>();
  PersonClient person_{browser(), std::chrono::milliseconds(int(kPatienceSeconds * 1000))};
};

TEST_F(PicturePagesBrowserTest, TwoFingersZoomAPictureBetweenItsLimitsAndOneFingerPages) {
  const auto& page = screen_->pages[0];
  const auto picture = onBrowser([&] { return person_.findPicture(); });
  ASSERT_TRUE(picture) << person_.lastFailure();
  // Twice as far apart: twice the size (the page's points are rounded to
  // its pixels); five times more, then a fifth: each stops at a limit.
  const struct {
    double spread;
    double zoom;
    // Worked through from scale 1: 1 * 2 = 2; 2 * 5 = 10, held at 3; 3 * 0.2 = 0.6, held at 1.
    // Reordering the rows changes these results.
    double within;
  } cases[] = {{2, 2, 0.05}, {5, 3, 1e-9}, {0.2, 1, 1e-9}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.spread);
    ASSERT_TRUE(onBrowser([&] { return person_.pinch(*picture, c.spread); })) << person_.lastFailure();
    // Waiting for rest as well as the scale keeps the next gesture from starting while this one is
    // still tracked.
    ASSERT_TRUE(loop_->runUntil([&] { return std::fabs(page->zoomScale() - c.zoom) <= c.within && modelAtRest(); },
                                kPatienceSeconds))
        << "zoom " << page->zoomScale();
    // A pinch must not move the pager sideways.
    EXPECT_EQ(screen_->pager->contentOffset().x, 0);
  }
  // The page has to draw the picture at scale 1 before it is located again for the drag.
  ASSERT_TRUE(pageCaughtUp());
  const auto unzoomed = onBrowser([&] { return person_.findPicture(); });
  ASSERT_TRUE(unzoomed) << person_.lastFailure();
  // 220 of 320 points leftwards is past the halfway mark of 160, towards the second page.
  ASSERT_TRUE(onBrowser([&] { return person_.drag(*unzoomed, -220, 0); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->pager->contentOffset().x == kPage && modelAtRest(); },
                              kPatienceSeconds))
      << "pager at " << screen_->pager->contentOffset().x;
  EXPECT_EQ(page->zoomScale(), 1);
}

}  // namespace
}  // namespace platform::renderer
