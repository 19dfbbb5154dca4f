/*
 * Pins down the geometry and tree rules of views and windows: which view a point hits, how points
 * and rects convert through centre, transform and bounds origin, how a resize spreads to subviews,
 * which order and change marks a tree keeps, and when layout runs. The tests build small trees
 * under a 320x480 window or a lone parent and compare the results with coordinates worked out by
 * hand. One test also creates a main loop, because there the loop runs the layout instead of a
 * direct call.
 */
#include "platform/ui/View.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "platform/MainLoop.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// The window starts at (0, 0), so its coordinates are also those that conversions to nullptr give.
std::shared_ptr<Window> phoneWindow() { return std::make_shared<Window>(Rect(0, 0, 320, 480)); }

// The overlay is added last, so it lies in front and covers the whole window. The button spans
// (20, 100) to (120, 144), so the tap at (50, 120) is inside both views, and the button is hit
// only when the overlay steps aside.
TEST(ViewHitTest, OverlaysLetThroughOnlyWhenTheyTakeNoTouches) {
  struct Case {
    const char* name;
    bool interaction;
    bool hidden;
    double alpha;
    double scale;
    bool buttonHit;
  };
  const Case cases[] = {
      {"plain overlay", true, false, 1, 1, false},
      {"interaction off", false, false, 1, 1, true},
      {"hidden", true, true, 1, 1, true},
      {"alpha below 0.01", true, false, 0.005, 1, true},
      {"alpha at 0.01 still takes it", true, false, 0.01, 1, false},
      {"scaled to nothing", true, false, 1, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto window = phoneWindow();
    auto button = std::make_shared<View>(Rect(20, 100, 100, 44));
    auto overlay = std::make_shared<View>(Rect(0, 0, 320, 480));
    window->addSubview(button);
    window->addSubview(overlay);
    overlay->setUserInteractionEnabled(c.interaction);
    overlay->setHidden(c.hidden);
    overlay->setAlpha(c.alpha);
    // A scale of 0 has no inverse, so no window point can be mapped into the overlay, and the
    // search must pass it over.
    overlay->setTransform(AffineTransform::scale(c.scale, c.scale));
    auto hit = window->hitTest({50, 120});
    EXPECT_EQ(hit.get(), c.buttonHit ? button.get() : overlay.get());
  }
}

// The child covers (80, 80) to (140, 140), but its parent ends at (100, 100). The point (90, 90)
// is inside both. The point (120, 120) misses the parent, so the child is not found there and the
// window itself is hit.
TEST(ViewHitTest, HitsPointsOutsideTheParentOnlyWhereTheParentIsHit) {
  auto window = phoneWindow();
  auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto child = std::make_shared<View>(Rect(80, 80, 60, 60));  // sticks out of its parent
  window->addSubview(parent);
  parent->addSubview(child);
  EXPECT_EQ(window->hitTest({90, 90}).get(), child.get());
  EXPECT_EQ(window->hitTest({120, 120}).get(), window.get());
}

// A landscape screen turned a quarter on a portrait window: the tap lands on
// the subview under the finger, at the subview's own local point.
TEST(ViewHitTest, TurnedViewGetsTheTapAtItsLocalPoint) {
  struct Case {
    const char* name;
    bool throughOrientation;
  };
  // Both ways must place the screen alike: the window turns its root by itself, or the test sets
  // centre and transform by hand.
  for (const Case& c : {Case{"root in landscape", true}, Case{"view turned by pi/2", false}}) {
    SCOPED_TRACE(c.name);
    auto window = phoneWindow();
    auto screen = std::make_shared<View>(Rect(0, 0, 480, 320));
    if (c.throughOrientation) {
      window->setOrientation(InterfaceOrientation::LandscapeRight);
      window->setRootView(screen);
    } else {
      window->addSubview(screen);
      // A transform works about the centre, so the centre goes to the middle of the window: the
      // 480x320 view, once turned, then fills 320x480 from (0, 0).
      screen->setCenter({160, 240});
      screen->setTransform(AffineTransform::rotation(M_PI / 2));
    }
    // The frame is the box around the turned view in its parent, while the bounds keep the
    // unturned size.
    EXPECT_TRUE(nearlyEqual(screen->frame(), Rect(0, 0, 320, 480)));
    EXPECT_EQ(screen->bounds().size, (Size{480, 320}));
    auto target = std::make_shared<View>(Rect(100, 50, 40, 40));
    screen->addSubview(target);
    // Local (120, 70) of the screen is 120 right of and 90 above its centre;
    // turned clockwise a quarter that is 90 right of and 120 above the
    // window's centre (160, 240).
    const Point tap{250, 120};
    auto hit = window->hitTest(tap);
    ASSERT_EQ(hit.get(), target.get());
    EXPECT_TRUE(nearlyEqual(target->convertPointFrom(tap, nullptr), Point{20, 20}));
    EXPECT_TRUE(nearlyEqual(target->convertPointTo(Point{20, 20}, nullptr), tap));
    // This point is (90, -40) from the window's centre, which turns back to (-40, -90) and so to
    // local (200, 70). The target ends at x = 140, so the screen itself is hit.
    EXPECT_EQ(window->hitTest({250, 200}).get(), screen.get());
  }
}

TEST(ViewGeometry, ConvertsThroughScaleAndBoundsOrigin) {
  auto window = phoneWindow();
  auto scroller = std::make_shared<View>(Rect(10, 20, 200, 200));
  scroller->setBounds(Rect(0, 100, 200, 200));  // scrolled down by 100
  auto zoomed = std::make_shared<View>(Rect(0, 0, 100, 100));
  zoomed->setTransform(AffineTransform::scale(2, 2));  // about its centre (50, 50)
  window->addSubview(scroller);
  scroller->addSubview(zoomed);
  // The doubled box reaches 100 each way from the centre (50, 50), so it starts at -50 and is 200
  // wide.
  EXPECT_EQ(zoomed->frame(), Rect(-50, -50, 200, 200));
  // Local (60, 60) is 10 right and below the centre: 20 after the zoom.
  const Point inScroller = zoomed->convertPointTo({60, 60}, scroller.get());
  EXPECT_EQ(inScroller, (Point{70, 70}));
  // From (70, 70) in the scroller, take off the bounds origin (0, 100) and add the frame origin
  // (10, 20): (80, -10).
  EXPECT_EQ(zoomed->convertPointTo({60, 60}, nullptr), (Point{80, -10}));
  EXPECT_EQ(zoomed->convertPointFrom({80, -10}, nullptr), (Point{60, 60}));
  // The corner (50, 50) is the centre of the zoom and stays put; only the size doubles.
  EXPECT_EQ(scroller->convertRectFrom(Rect(50, 50, 10, 10), zoomed.get()), Rect(50, 50, 20, 20));
}

// The parent grows by 100 across and 60 down. One flexible part takes the whole change of its
// axis; several split it in proportion to their old sizes. In the last case height 50 and bottom
// margin 20 share 60 as 50 : 20, so the height gains about 42.9. With nothing flexible the child
// stays at its top left, just as with a flexible right margin.
TEST(ViewLayout, AutoresizingSharesTheChangeAmongFlexibleParts) {
  struct Case {
    unsigned mask;
    Rect after;  // child at (20, 30, 100, 50) in a 200x100 parent grown to 300x160
  };
  const Case cases[] = {
      {AutoresizingNone, Rect(20, 30, 100, 50)},
      {AutoresizingFlexibleWidth, Rect(20, 30, 200, 50)},
      {AutoresizingFlexibleLeftMargin, Rect(120, 30, 100, 50)},
      {AutoresizingFlexibleRightMargin, Rect(20, 30, 100, 50)},
      // Top 30 and height 50 share +60 as 30 : 50.
      {AutoresizingFlexibleHeight | AutoresizingFlexibleTopMargin, Rect(20, 52.5, 100, 87.5)},
      // Margins 20 and 80 share +100 as 20 : 80.
      {AutoresizingFlexibleLeftMargin | AutoresizingFlexibleRightMargin, Rect(40, 30, 100, 50)},
      {AutoresizingFlexibleWidth | AutoresizingFlexibleHeight | AutoresizingFlexibleBottomMargin,
       Rect(20, 30, 200, 50 + 60.0 * 50 / 70)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mask);
    auto parent = std::make_shared<View>(Rect(0, 0, 200, 100));
    auto child = std::make_shared<View>(Rect(20, 30, 100, 50));
    child->setAutoresizingMask(c.mask);
    parent->addSubview(child);
    // The mask acts when the parent's size changes, so the child has to be in the tree before this
    // call.
    parent->setFrame(Rect(0, 0, 300, 160));
    EXPECT_TRUE(nearlyEqual(child->frame(), c.after)) << toString(child->frame());
  }
}

TEST(ViewLayout, AutoresizingOffKeepsSubviewsAndLayoutRunsOnceWhenNeeded) {
  struct Counting : View {
    using View::View;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  auto parent = std::make_shared<Counting>(Rect(0, 0, 200, 100));
  auto child = std::make_shared<View>(Rect(0, 0, 200, 100));
  child->setAutoresizingMask(AutoresizingFlexibleWidth);
  parent->addSubview(child);
  // The first call finds the view marked for layout and clears the mark, so the second has nothing
  // to do.
  parent->layoutIfNeeded();
  EXPECT_EQ(parent->layouts, 1);
  parent->layoutIfNeeded();
  EXPECT_EQ(parent->layouts, 1);
  // With this off the child's flexible width is ignored and it stays 200 wide, yet the size change
  // still marks the parent for layout.
  parent->setAutoresizesSubviews(false);
  parent->setFrame(Rect(0, 0, 320, 100));
  EXPECT_EQ(child->frame(), Rect(0, 0, 200, 100));
  EXPECT_TRUE(parent->needsLayout());
  parent->layoutIfNeeded();
  EXPECT_EQ(parent->layouts, 2);
  parent->setCenter({0, 0});  // a move is no reason to lay out
  EXPECT_FALSE(parent->needsLayout());
}

TEST(ViewHierarchy, OrderIdsAndMarks) {
  auto parent = std::make_shared<View>(Rect(0, 0, 100, 100));
  auto a = std::make_shared<View>(), b = std::make_shared<View>(), c = std::make_shared<View>();
  EXPECT_NE(a->id(), b->id());
  parent->addSubview(a);
  parent->addSubview(b);
  // Subviews run from back to front, so below a means just before it in the list.
  parent->insertSubviewBelow(c, a.get());
  auto names = [&] {
    std::string s;
    for (auto& v : parent->subviews()) s += v == a ? "a" : v == b ? "b" : "c";
    return s;
  };
  EXPECT_EQ(names(), "cab");
  parent->bringSubviewToFront(c.get());
  EXPECT_EQ(names(), "abc");
  parent->sendSubviewToBack(b.get());
  EXPECT_EQ(names(), "bac");
  // Taking the changes also clears them. This drops the marks left by building the tree, so the
  // check below sees the removal alone.
  parent->takeChanges();
  a->removeFromSuperview();
  EXPECT_EQ(names(), "bc");
  EXPECT_EQ(a->superview(), nullptr);
  EXPECT_TRUE(parent->takeChanges() & ViewChangeHierarchy);
  EXPECT_EQ(parent->takeChanges(), 0u);
  b->takeChanges();
  b->setAlpha(0.5);
  // Compared as a whole value, so an alpha change must set no other mark.
  EXPECT_EQ(b->takeChanges(), unsigned(ViewChangeAppearance));
  // A view whose superview is gone: calls change it alone.
  auto orphan = std::make_shared<View>();
  {
    // Nothing else owns this parent, so it dies at the closing brace while orphan lives on.
    auto gone = std::make_shared<View>();
    gone->addSubview(orphan);
  }
  EXPECT_EQ(orphan->superview(), nullptr);
  orphan->removeFromSuperview();
  EXPECT_EQ(orphan->window(), nullptr);
  EXPECT_FALSE(orphan->becomeFirstResponder());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(WindowRoot, TurnsTheRootButNotViewsAddedStraightToTheWindow) {
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  auto root = std::make_shared<View>();
  // The banner starts 0 wide, so its width is exactly what the flexible mask gives it when the
  // root grows to fill the window.
  auto banner = std::make_shared<View>(Rect(0, 0, 0, 44));
  banner->setAutoresizingMask(AutoresizingFlexibleWidth);
  root->addSubview(banner);
  auto overlay = std::make_shared<View>(Rect(10, 10, 50, 50));
  window->addSubview(overlay);
  window->setRootView(root);
  EXPECT_EQ(window->subviews().front(), root);  // behind what was added straight
  EXPECT_EQ(root->frame(), Rect(0, 0, 320, 480));
  EXPECT_EQ(banner->frame(), Rect(0, 0, 320, 44));

  struct Case {
    InterfaceOrientation orientation;
    Size rootBounds;
    Point bannerTopLeftOnScreen;
  };
  // Where the banner's local (0, 0) lands tells the direction of the turn: LandscapeRight puts it
  // at the window's top right, LandscapeLeft at the bottom left, PortraitUpsideDown at the bottom
  // right.
  const Case cases[] = {
      {InterfaceOrientation::LandscapeRight, {480, 320}, {320, 0}},
      {InterfaceOrientation::LandscapeLeft, {480, 320}, {0, 480}},
      {InterfaceOrientation::PortraitUpsideDown, {320, 480}, {320, 480}},
      {InterfaceOrientation::Portrait, {320, 480}, {0, 0}},
  };
  // The cases share one window, so each turn starts from the state the one before left. The
  // banner's width must follow 480, 480, 320, 320 without drifting.
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.orientation));
    window->setOrientation(c.orientation);
    EXPECT_EQ(window->orientedSize(), c.rootBounds);
    EXPECT_EQ(root->bounds().size, c.rootBounds);
    // However it is turned, the root fills the same box of the window; only its bounds swap width
    // and height.
    EXPECT_EQ(root->frame(), Rect(0, 0, 320, 480));
    EXPECT_EQ(banner->frame().size.width, c.rootBounds.width);
    EXPECT_EQ(banner->convertPointTo({0, 0}, nullptr), c.bannerTopLeftOnScreen);
    EXPECT_EQ(overlay->frame(), Rect(10, 10, 50, 50));
    EXPECT_EQ(overlay->transform(), AffineTransform::identity());
  }

  // A swap takes the old root out and places the new one for the present
  // orientation.
  window->setOrientation(InterfaceOrientation::LandscapeRight);
  auto next = std::make_shared<View>();
  window->setRootView(next);
  EXPECT_EQ(root->superview(), nullptr);
  EXPECT_EQ(next->bounds().size, (Size{480, 320}));
  EXPECT_EQ(next->window(), window);
  EXPECT_EQ(root->window(), nullptr);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(WindowLayout, ViewsOfTheWindowLayOutOnTheNextLoopPass) {
  struct Counting : View {
    using View::View;
    int layouts = 0;
    void layoutSubviews() override { ++layouts; }
  };
  // Nothing hands this loop to the window or the views, so it is created before them, ready for
  // the first view that asks for layout.
  auto loop = MainLoop::create(std::make_shared<VirtualClock>());
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  auto inWindow = std::make_shared<Counting>(Rect(0, 0, 100, 100));
  auto outside = std::make_shared<Counting>(Rect(0, 0, 100, 100));
  window->addSubview(inWindow);
  // Adding a view only asks for a layout; none runs until the loop does.
  EXPECT_EQ(inWindow->layouts, 0);
  loop->runPending();
  EXPECT_EQ(inWindow->layouts, 1);
  inWindow->setFrame(Rect(0, 0, 200, 100));
  inWindow->setNeedsLayout();  // both coalesce into one pass
  outside->setNeedsLayout();
  EXPECT_EQ(loop->runPending(), 1u);
  EXPECT_EQ(inWindow->layouts, 2);
  EXPECT_EQ(outside->layouts, 0);  // outside any window: only on request
  EXPECT_EQ(loop->runPending(), 0u);
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST(Geometry, ComposedTransformsApplyTheNewestOperationFirst) {
  const AffineTransform t = AffineTransform::translation(10, 0).scaled(2, 2);  // scale, then move
  // The scale takes (1, 1) to (2, 2), then the move by 10 gives (12, 2). The other order would
  // give (22, 2).
  EXPECT_EQ(t.apply(Point{1, 1}), (Point{12, 2}));
  EXPECT_EQ(t.inverted().apply(Point{12, 2}), (Point{1, 1}));
  EXPECT_TRUE(nearlyEqual(AffineTransform::rotation(M_PI / 2).apply(Point{1, 0}), Point{0, 1}));
  const AffineTransform flat = AffineTransform::scale(0, 1);
  EXPECT_FALSE(flat.isInvertible());
  // A transform that flattens an axis cannot be undone, and inverted() then returns it unchanged.
  // Code that needs a true inverse must ask isInvertible() first.
  EXPECT_EQ(flat.inverted(), flat);
  // Numbers print with at most two decimals and no trailing zeros, and a tiny negative one prints
  // as 0 without its sign.
  EXPECT_EQ(toString(Rect(0.125, -0.001, 320, 44.5)), "{{0.13, 0}, {320, 44.5}}");
}

}  // namespace
}  // namespace platform
