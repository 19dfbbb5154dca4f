#include <gtest/gtest.h>

#include <memory>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/ControllerTransitions.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

class NavigationBarsTest : public ::testing::Test {
 protected:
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

  ASSERT_TRUE(driver_.tapBarItem("Devices")) << driver_.lastFailure();
  EXPECT_EQ(nav_->topViewController(), root_);
  EXPECT_EQ(pushed->appearance(), ViewController::Appearance::Disappearing);  // animated
  driver_.advance(ControllerTransitions::kDuration);
  EXPECT_EQ(pushed->appearance(), ViewController::Appearance::Disappeared);
  EXPECT_EQ(driver_.dump().find("back=yes"), std::string::npos) << driver_.dump();
  EXPECT_NE(driver_.dump().find("text=\"Devices\""), std::string::npos) << driver_.dump();
}

TEST_F(NavigationBarsTest, NoBackButtonWhenHiddenOrAtTheRoot) {
  auto pushed = std::make_shared<ViewController>();
  pushed->navigationItem().setHidesBackButton(true);
  nav_->pushViewController(pushed, false);
  EXPECT_EQ(driver_.dump().find("back=yes"), std::string::npos) << driver_.dump();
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
  add->setEnabled(false);
  root_->setToolbarItems({refresh, add});
  nav_->setToolbarHidden(false, false);
  ASSERT_TRUE(driver_.tapBarItem("Refresh")) << driver_.lastFailure();
  EXPECT_EQ(refreshed, 1);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.tapBarItem("Add"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(driver_.lastFailure().find("is disabled"), std::string::npos) << driver_.lastFailure();
  EXPECT_EQ(added, 0);

  // A pushed controller without items empties the toolbar.
  nav_->pushViewController(std::make_shared<ViewController>(), false);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.tapBarItem("Refresh"));
  ::testing::internal::GetCapturedStderr();
  nav_->popViewControllerAnimated(false);
  EXPECT_TRUE(driver_.tapBarItem("Refresh")) << driver_.lastFailure();
  EXPECT_EQ(refreshed, 2);
}

}  // namespace
}  // namespace platform
