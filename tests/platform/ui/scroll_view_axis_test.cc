#include "platform/ui/ScrollViewAxis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace platform {
namespace {

TEST(ScrollViewAxisTest, DragClampsOrStretchesPastTheEdges) {
  struct Case {
    double view;
    double content;
    double proposed;
    bool bounces;
    double shown;
  };
  const Case cases[] = {
      {480, 1000, 100, true, 100},   {480, 1000, 100, false, 100},  {480, 1000, -40, true, -20},
      {480, 1000, -40, false, 0},    {480, 1000, 600, true, 560},   {480, 1000, 600, false, 520},
      {480, 200, 30, true, 15},      {480, 200, 30, false, 0},      // content shorter than the view
  };
  for (const Case& c : cases) {
    const ScrollViewAxis axis{c.view, c.content};
    EXPECT_EQ(axis.dragged(c.proposed, c.bounces), c.shown)
        << c.view << "/" << c.content << " at " << c.proposed << (c.bounces ? " bouncing" : "");
  }
  EXPECT_EQ((ScrollViewAxis{480, 200}).maxOffset(), 0);
  EXPECT_EQ((ScrollViewAxis{480, 1000}).clamp(900), 520);
}

TEST(ScrollViewAxisTest, PagingSettlesOnTheNearestPageOrTheNextAfterAFastSwipe) {
  const ScrollViewAxis axis{320, 320 * 10};  // ten pages
  struct Case {
    double offset;
    int startPage;
    double velocity;
    double target;
  };
  const Case cases[] = {
      {3 * 320 + 100, 3, 0, 3 * 320},    // slow, under half a page: back
      {3 * 320 + 170, 3, 0, 4 * 320},    // slow, past half: on
      {3 * 320 + 20, 3, 900, 4 * 320},   // fast and short: the next page
      {3 * 320 - 20, 3, -900, 2 * 320},  // fast backwards
      {3 * 320 + 20, 3, 299, 3 * 320},   // just under the fast speed
      {3 * 320 + 20, 3, 300, 4 * 320},
      {9 * 320 + 40, 9, 900, 9 * 320},   // no page after the last
      {-60, 0, -900, 0},                 // none before the first
      {3 * 320 + 170, 3, -900, 2 * 320}, // direction of the swipe wins
  };
  for (const Case& c : cases) {
    EXPECT_EQ(axis.pagingTarget(c.offset, c.startPage, c.velocity), c.target)
        << c.offset << " from page " << c.startPage << " at " << c.velocity;
  }
  EXPECT_EQ(axis.pageCount(), 10);
  EXPECT_EQ((ScrollViewAxis{320, 330}).pageCount(), 2);
  // A last page that is not whole settles where the content ends.
  EXPECT_EQ((ScrollViewAxis{320, 480}).pagingTarget(300, 0, 0), 160);
}

TEST(ScrollViewAxisTest, ZoomIsClampedAndNonPositiveRequestsAreIgnored) {
  struct Case {
    double requested;
    double minimum;
    double maximum;
    bool accepted;
    double scale;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {2, 1, 4, true, 2},   {9, 1, 4, true, 4},    {0.5, 1, 4, true, 1}, {0, 1, 4, false, -1},
      {-2, 1, 4, false, -1}, {nan, 1, 4, false, -1}, {3, 2, 1, true, 2},
  };
  for (const Case& c : cases) {
    double scale = -1;
    EXPECT_EQ(acceptZoom(c.requested, c.minimum, c.maximum, &scale), c.accepted) << c.requested;
    EXPECT_EQ(scale, c.scale) << c.requested;
  }
}

TEST(ScrollViewAxisTest, ZoomKeepsTheContentUnderTheAnchorInPlace) {
  const double offset = 30, anchor = 100, oldScale = 1.5, newScale = 3;
  const double content = (offset + anchor) / oldScale;
  const double moved = zoomAnchoredOffset(offset, anchor, oldScale, newScale);
  EXPECT_DOUBLE_EQ((moved + anchor) / newScale, content);
  EXPECT_DOUBLE_EQ(moved, 160);
}

}  // namespace
}  // namespace platform
