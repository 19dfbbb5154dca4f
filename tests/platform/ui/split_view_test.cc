/*
 * Drives a split view inside a 768 x 1024 window through rotations and simulated taps, and checks
 * where the master's view ends up. Both child controllers and the split delegate append to one
 * shared log, so the tests can compare the order of calls across them. In portrait the master is
 * out of the window until a popover shows it; in landscape it sits beside the detail. A test
 * installs the split view as root first, since that is what sends the first round of callbacks.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/BarButtonItem.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/PopoverController.h"
#include "platform/ui/Toolbar.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/SplitViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

class Side : public ViewController {
 public:
  // The name goes in front of each entry, so two controllers can write to the same log and still
  // be told apart.
  Side(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
  void viewDidAppear(bool) override { log_->push_back(name_ + ".didAppear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ".didDisappear"); }

 private:
  std::string name_;
  std::shared_ptr<Log> log_;
};

class Delegate : public SplitViewControllerDelegate {
 public:
  explicit Delegate(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  // Keeps the bar button item, which a test can then put on a toolbar. It is held from this call
  // until willShow resets it, so a non-null item means the master is hidden.
  void splitWillHideViewController(SplitViewController&, ViewController&, const std::shared_ptr<BarButtonItem>& i,
                                   PopoverController&) override {
    log_->push_back("willHide");
    item = i;
  }
  void splitWillShowViewController(SplitViewController&, ViewController&, const std::shared_ptr<BarButtonItem>&) override {
    log_->push_back("willShow");
    item.reset();
  }
  std::shared_ptr<BarButtonItem> item;

 private:
  std::shared_ptr<Log> log_;
};

class SplitViewTest : public ::testing::Test {
 protected:
  // The members below are initialised before this body runs, in the order they are declared. The
  // log therefore has to stay above the controllers and the delegate that take it, the clock above
  // the loop, and the window above the driver.
  SplitViewTest() {
    split_->setViewControllers(master_, detail_);
    split_->setDelegate(delegate_);
  }
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 768, 1024));
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::shared_ptr<Side> master_ = std::make_shared<Side>("master", log_);
  std::shared_ptr<Side> detail_ = std::make_shared<Side>("detail", log_);
  std::shared_ptr<Delegate> delegate_ = std::make_shared<Delegate>(log_);
  std::shared_ptr<SplitViewController> split_ = SplitViewController::create();
  UiDriver driver_{window_};
};

TEST_F(SplitViewTest, PortraitHidesTheMasterAndLandscapeShowsIt) {
  RootViewController::set(window_, split_);
  // The master logs nothing here: it starts hidden, so it never appeared and has no disappearance
  // to report.
  EXPECT_EQ(*log_, (Log{"willHide", "detail.didAppear"}));
  EXPECT_TRUE(split_->isMasterHidden());
  EXPECT_EQ(master_->view()->window(), nullptr);
  EXPECT_EQ(detail_->view()->frame(), Rect(0, 0, 768, 1024));

  log_->clear();
  ASSERT_TRUE(driver_.rotate(InterfaceOrientation::LandscapeLeft));
  EXPECT_EQ(*log_, (Log{"willShow", "master.didAppear"}));
  EXPECT_FALSE(split_->isMasterHidden());
  EXPECT_EQ(master_->view()->window(), window_);
  EXPECT_EQ(master_->view()->frame(), Rect(0, 0, 320, 768));
  // The master takes 320 points and one point is left between the two, so the detail starts at 321
  // and gets 1024 - 321 = 703.
  EXPECT_EQ(detail_->view()->frame(), Rect(321, 0, 703, 768));

  log_->clear();
  ASSERT_TRUE(driver_.rotate(InterfaceOrientation::Portrait));
  EXPECT_EQ(*log_, (Log{"willHide", "master.didDisappear"}));
  EXPECT_EQ(master_->view()->window(), nullptr);
}

TEST_F(SplitViewTest, InPortraitTheMasterShowsInAPopoverThatATapOutsideCloses) {
  RootViewController::set(window_, split_);
  // Drops the entries from installing the root, so the comparisons below see what the popover
  // causes and nothing else.
  log_->clear();
  split_->showMasterInPopover(Rect(0, 0, 100, 44), detail_->view());
  ASSERT_TRUE(split_->popover().isPopoverVisible());
  EXPECT_EQ(master_->view()->window(), window_);
  EXPECT_EQ(*log_, (Log{"master.didAppear"}));
  // The detail beneath takes no touches while the popover is up.
  EXPECT_NE(driver_.whyNotTappable(detail_->view()), "");

  // The point lies far from the 100 x 44 anchor rectangle at the top left, over the detail. The
  // tap closes the popover, and the detail can be tapped again afterwards.
  ASSERT_TRUE(driver_.tapAt({700, 900}));
  EXPECT_FALSE(split_->popover().isPopoverVisible());
  EXPECT_EQ(master_->view()->window(), nullptr);
  EXPECT_EQ(*log_, (Log{"master.didAppear", "master.didDisappear"}));
  EXPECT_EQ(driver_.whyNotTappable(detail_->view()), "");
}

TEST_F(SplitViewTest, TurningToLandscapeTakesTheMasterOutOfThePopover) {
  RootViewController::set(window_, split_);
  split_->showMasterInPopover(Rect(0, 0, 100, 44), detail_->view());
  log_->clear();
  ASSERT_TRUE(driver_.rotate(InterfaceOrientation::LandscapeRight));
  EXPECT_FALSE(split_->popover().isPopoverVisible());
  EXPECT_EQ(master_->appearance(), ViewController::Appearance::Appeared);
  EXPECT_EQ(master_->view()->superview(), split_->view());
  // The master leaves the popover before it joins the split view, so it logs a disappearance and
  // then an appearance. Its final state is Appeared, with the split view's own view as its parent.
  EXPECT_EQ(*log_, (Log{"willShow", "master.didDisappear", "master.didAppear"}));
}

TEST_F(SplitViewTest, TheBarButtonItemOnTheDetailsToolbarShowsTheMaster) {
  master_->setTitle("Devices");
  auto detailNav = NavigationController::create(detail_);
  // Replaces the pair set by the fixture, with the detail now wrapped in a navigation controller
  // that has a toolbar. This comes before the split view is made root, so the willHide call that
  // supplies the item is made for the new pair.
  split_->setViewControllers(master_, detailNav);
  RootViewController::set(window_, split_);
  ASSERT_NE(delegate_->item, nullptr);
  detailNav->setToolbarHidden(false, false);
  detailNav->toolbar()->setItems({delegate_->item});
  // The item is looked up by the master's title, which was set before the split view handed the
  // item out.
  ASSERT_TRUE(driver_.tapBarItem("Devices")) << driver_.lastFailure();
  EXPECT_TRUE(split_->popover().isPopoverVisible());
  EXPECT_EQ(master_->view()->window(), window_);
}

}  // namespace
}  // namespace platform
