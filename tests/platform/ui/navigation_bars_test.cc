/*
 * Checks how a navigation controller's two bars share the window with the top view and follow the
 * controller on top of the stack. The fixture puts a navigation controller with one root
 * controller into a window. The tests then push, pop and change items, and look at frames, at the
 * driver's dump or at the effect of a tap. Pops and bar changes made directly are unanimated, so
 * their results can be read at once; the back button animates and needs the clock moved on.
 */
#include <gtest/gtest.h>

#include <memory>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ControllerTransitions.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

class NavigationBarsTest : public ::testing::Test {
 protected:
  // The body runs after all members below are initialised, so the window and the navigation
  // controller already exist.
  NavigationBarsTest() { RootViewController::set(window_, nav_); }
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<ViewController> root_ = std::make_shared<ViewController>();
  std::shared_ptr<NavigationController> nav_ = NavigationController::create(root_);
  UiDriver driver_{window_};
};

TEST_F(NavigationBarsTest, HiddenBarsGiveTheirRoomToTheTopView) {
  struct Case {
    bool barHidden;
    bool toolbarHidden;
    Rect top;
  };
  // Each bar takes 44 points of the 480: with the navigation bar alone 436 remain, with both 392.
  // The top edge moves only with the navigation bar; the toolbar takes its room from the bottom.
  const Case cases[] = {
      {false, true, Rect(0, 44, 320, 436)},
      {true, true, Rect(0, 0, 320, 480)},
      {false, false, Rect(0, 44, 320, 392)},
      {true, false, Rect(0, 0, 320, 436)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "bar hidden " << c.barHidden << ", toolbar hidden " << c.toolbarHidden);
    nav_->setNavigationBarHidden(c.barHidden, false);
    nav_->setToolbarHidden(c.toolbarHidden, false);
    EXPECT_EQ(root_->view()->frame(), c.top);
    EXPECT_EQ(nav_->navigationBar()->isHidden(), c.barHidden);
    EXPECT_EQ(nav_->toolbar()->isHidden(), c.toolbarHidden);
    // A pushed controller gets the same room.
    auto pushed = std::make_shared<ViewController>();
    nav_->pushViewController(pushed, false);
    EXPECT_EQ(pushed->view()->frame(), c.top);
    // The root has to be on top again before the next case reads its frame.
    nav_->popViewControllerAnimated(false);
  }
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(NavigationBarsTest, TheBackButtonNamesThePreviousScreenAndPops) {
  root_->setTitle("Devices");
  auto pushed = std::make_shared<ViewController>();
  pushed->setTitle("Living room");
  nav_->pushViewController(pushed, false);
  const std::string dump = driver_.dump();
  EXPECT_NE(dump.find("title=\"Devices\" back=yes"), std::string::npos) << dump;
  EXPECT_NE(dump.find("text=\"Living room\""), std::string::npos) << dump;

  // The back button carries the title of the screen below, so it is tapped by that name.
  ASSERT_TRUE(driver_.tapBarItem("Devices")) << driver_.lastFailure();
  EXPECT_EQ(nav_->topViewController(), root_);
  // The stack changes at once, but the popped controller is still on its way out until the
  // transition's full duration has passed.
  EXPECT_EQ(pushed->appearance(), ViewController::Appearance::Disappearing);  // animated
  driver_.advance(ControllerTransitions::kDuration);
  EXPECT_EQ(pushed->appearance(), ViewController::Appearance::Disappeared);
  // Back at the root there is nothing to return to, and its own title takes the middle of the bar.
  EXPECT_EQ(driver_.dump().find("back=yes"), std::string::npos) << driver_.dump();
  EXPECT_NE(driver_.dump().find("text=\"Devices\""), std::string::npos) << driver_.dump();
}

// A finger down on a bar button stays on it while the bar lays itself out
// again (the screen's title changed meanwhile): lifting it still acts.
TEST_F(NavigationBarsTest, AButtonTouchedWhileTheBarRelaysOutStillActs) {
  root_->setTitle("Devices");
  auto pushed = std::make_shared<ViewController>();
  pushed->setTitle("Living room");
  int refreshed = 0;
  pushed->navigationItem().setRightBarButtonItem(
      BarButtonItem::withTitle("Refresh", BarButtonItemStyle::Bordered, [&] { ++refreshed; }));
  nav_->pushViewController(pushed, false);
  TouchInput input(window_);
  const auto bar = nav_->navigationBar();
  struct Case {
    const char* name;
    // A pointer to the bar's getter, so the view is fetched afresh in each case and not when the
    // table is built.
    std::shared_ptr<View> (NavigationBar::*side)() const;
  };
  // The back button has to come last: lifting the finger from it pops the controller whose title
  // and right item the cases use.
  const Case cases[] = {{"right item", &NavigationBar::rightView}, {"back button", &NavigationBar::leftView}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The layout has to be settled before the touch point is worked out from the button's bounds.
    window_->layoutIfNeeded();
    const auto button = ((*bar).*c.side)();
    ASSERT_TRUE(button);
    const Point p = button->convertPointTo(button->bounds().center(), nullptr);
    input.feed(RawTouch{0, p, TouchPhase::Began, clock_->now()});
    // The title changes between touch down and lift, and the forced layout makes the bar rearrange
    // itself right then. If it replaced the button there, the lift would no longer reach the view
    // that was touched.
    pushed->setTitle(std::string("Living room, ") + c.name);
    window_->layoutIfNeeded();
    input.feed(RawTouch{0, p, TouchPhase::Ended, clock_->now()});
    loop_->runPending();
  }
  EXPECT_EQ(1, refreshed);
  EXPECT_EQ(nav_->topViewController(), root_);
}

// A kept item view follows its item: disabled, it takes no tap; enabled
// again, it does.
TEST_F(NavigationBarsTest, AKeptButtonFollowsItsItem) {
  auto pushed = std::make_shared<ViewController>();
  int refreshed = 0;
  const auto refresh = BarButtonItem::withTitle("Refresh", BarButtonItemStyle::Bordered, [&] { ++refreshed; });
  pushed->navigationItem().setRightBarButtonItem(refresh);
  nav_->pushViewController(pushed, false);
  // The item starts out enabled, so each round is a real change. The new title makes the bar lay
  // itself out again with the same item, and the count grows only in the two enabled rounds.
  for (const bool enabled : {false, true, false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    refresh->setEnabled(enabled);
    pushed->setTitle(enabled ? "On" : "Off");
    const int before = refreshed;
    EXPECT_EQ(enabled, driver_.tapBarItem("Refresh")) << driver_.lastFailure();
    EXPECT_EQ(before + (enabled ? 1 : 0), refreshed);
  }
}

TEST_F(NavigationBarsTest, NoBackButtonWhenHiddenOrAtTheRoot) {
  auto pushed = std::make_shared<ViewController>();
  pushed->navigationItem().setHidesBackButton(true);
  nav_->pushViewController(pushed, false);
  EXPECT_EQ(driver_.dump().find("back=yes"), std::string::npos) << driver_.dump();
  // The item is changed while its controller is already on top, and the bar has to pick that up
  // without another push.
  pushed->navigationItem().setHidesBackButton(false);
  EXPECT_NE(driver_.dump().find("back=yes"), std::string::npos) << driver_.dump();
  nav_->popViewControllerAnimated(false);
  EXPECT_EQ(driver_.dump().find("back=yes"), std::string::npos) << driver_.dump();
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

TEST_F(NavigationBarsTest, TheToolbarShowsTheTopControllersItemsAndSkipsDisabledOnes) {
  int refreshed = 0;
  int added = 0;
  auto refresh = BarButtonItem::withTitle("Refresh", BarButtonItemStyle::Bordered, [&refreshed] { ++refreshed; });
  auto add = BarButtonItem::withTitle("Add", BarButtonItemStyle::Bordered, [&added] { ++added; });
  // A disabled item stays in the toolbar, so the failed tap below is reported as disabled and not
  // as missing.
  add->setEnabled(false);
  root_->setToolbarItems({refresh, add});
  nav_->setToolbarHidden(false, false);
  ASSERT_TRUE(driver_.tapBarItem("Refresh")) << driver_.lastFailure();
  EXPECT_EQ(refreshed, 1);
  ::testing::internal::CaptureStderr();
  // This tap is meant to fail, so what is written to standard error meanwhile is captured and
  // dropped; the reason is still read from lastFailure().
  EXPECT_FALSE(driver_.tapBarItem("Add"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(driver_.lastFailure().find("is disabled"), std::string::npos) << driver_.lastFailure();
  EXPECT_EQ(added, 0);

  // A pushed controller without items empties the toolbar.
  nav_->pushViewController(std::make_shared<ViewController>(), false);
  ::testing::internal::CaptureStderr();
  // Refresh belongs to the root's items, so it cannot be tapped while another controller is on
  // top.
  EXPECT_FALSE(driver_.tapBarItem("Refresh"));
  ::testing::internal::GetCapturedStderr();
  nav_->popViewControllerAnimated(false);
  // The root's items return with it after the pop, and this second successful tap brings the count
  // to 2.
  EXPECT_TRUE(driver_.tapBarItem("Refresh")) << driver_.lastFailure();
  EXPECT_EQ(refreshed, 2);
}

}  // namespace
}  // namespace platform
