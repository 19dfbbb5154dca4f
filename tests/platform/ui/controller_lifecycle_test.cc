/*
 * Checks when a controller's view loads, turns and unloads. Each test controller keeps its own log
 * of callbacks, and the rotation entries include the view's size at that moment, which shows on
 * which side of the resize a callback falls. RootViewController drives rotation and memory
 * warnings from the window down, while a virtual clock decides when a timed rotation ends. Logs
 * are cleared after setup so that they hold only the step under test.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

class Screen : public ViewController {
 public:
  explicit Screen(bool landscape = false) : landscape_(landscape) {}
  void viewDidLoad() override { log.push_back("didLoad"); }
  void viewDidUnload() override { log.push_back("didUnload"); }
  void viewWillLayoutSubviews() override { log.push_back("willLayout"); }
  void viewDidLayoutSubviews() override { log.push_back("didLayout"); }
  // Portrait is accepted by every instance; other orientations need the flag given at
  // construction.
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation o) override {
    return landscape_ || o == InterfaceOrientation::Portrait;
  }
  void willRotateToInterfaceOrientation(InterfaceOrientation o, double d) override {
    // std::to_string prints six decimals, which is why the tables expect 0.3 as "0.300000".
    log.push_back(std::string("willRotate ") + toString(o) + " " + std::to_string(d) + " bounds " +
                  toString(view()->bounds().size));
  }
  void willAnimateRotationToInterfaceOrientation(InterfaceOrientation o, double) override {
    log.push_back(std::string("willAnimate ") + toString(o) + " bounds " + toString(view()->bounds().size));
  }
  void didRotateFromInterfaceOrientation(InterfaceOrientation from) override {
    log.push_back(std::string("didRotate from ") + toString(from));
  }
  // Public, so that tests can read it and clear it between steps.
  Log log;

 private:
  bool landscape_;
};

class ControllerLifecycleTest : public ::testing::Test {
 protected:
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
};

TEST_F(ControllerLifecycleTest, TheViewLoadsOnceOnFirstUseAndIsOwnedByTheController) {
  auto screen = std::make_shared<Screen>();
  EXPECT_FALSE(screen->isViewLoaded());
  auto view = screen->view();
  // The second request returns the same view, and the log below still has a single didLoad.
  EXPECT_EQ(screen->view(), view);
  EXPECT_EQ(screen->log, (Log{"didLoad"}));
  // Events that the view does not handle go on to its controller.
  EXPECT_EQ(view->nextResponder(), screen);
}

TEST_F(ControllerLifecycleTest, RotationCallbacksAndTheRootsBoundsSwapped) {
  struct Case {
    const char* name;
    bool accepts;
    double duration;
    Log atOnce;
    Log later;
    // Size of the controller's view under the navigation bar: 480 - 44 = 436 in portrait, 320 - 44
    // = 276 in landscape.
    Size topBounds;
  };
  // willRotate still sees the old size, then layout runs, and willAnimate sees the new one. With a
  // duration of 0 didRotate follows in the same call; a refused turn logs nothing at all.
  const Case cases[] = {
      {"accepted", true, 0.3,
       {"willRotate landscapeRight 0.300000 bounds {320, 436}", "willLayout", "didLayout",
        "willAnimate landscapeRight bounds {480, 276}"},
       {"didRotate from portrait"},
       {480, 276}},
      {"accepted at once", true, 0,
       {"willRotate landscapeRight 0.000000 bounds {320, 436}", "willLayout", "didLayout",
        "willAnimate landscapeRight bounds {480, 276}", "didRotate from portrait"},
       {},
       {480, 276}},
      {"refused", false, 0.3, {}, {}, {320, 436}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto screen = std::make_shared<Screen>(c.accepts);
    auto nav = NavigationController::create(screen);
    RootViewController::set(window_, nav);
    // The window is shared by the cases, and an accepted one leaves it in landscape.
    window_->setOrientation(InterfaceOrientation::Portrait);
    screen->log.clear();
    EXPECT_EQ(RootViewController::rotate(window_, InterfaceOrientation::LandscapeRight, c.duration), c.accepts);
    EXPECT_EQ(screen->log, c.atOnce);
    // A little past the duration, so a timed rotation has ended.
    clock_->advance(c.duration + 0.01);
    Log all = c.atOnce;
    all.insert(all.end(), c.later.begin(), c.later.end());
    EXPECT_EQ(screen->log, all);
    EXPECT_EQ(screen->view()->bounds().size, c.topBounds);
    // The navigation controller's view fills the window, so its sides are swapped whole, with no
    // bar taken off.
    EXPECT_EQ(nav->view()->bounds().size, (c.accepts ? Size{480, 320} : Size{320, 480}));
    EXPECT_EQ(screen->interfaceOrientation(),
              c.accepts ? InterfaceOrientation::LandscapeRight : InterfaceOrientation::Portrait);
  }
}

TEST_F(ControllerLifecycleTest, AModalTurnsWithTheInterface) {
  auto screen = std::make_shared<Screen>(true);
  auto modal = std::make_shared<Screen>(true);
  RootViewController::set(window_, screen);
  screen->presentViewController(modal, false);
  EXPECT_EQ(RootViewController::top(*window_), modal);
  // A duration of 0 completes the turn inside the call, so the modal's last entry can be read
  // without moving the clock.
  ASSERT_TRUE(RootViewController::rotate(window_, InterfaceOrientation::LandscapeLeft, 0));
  EXPECT_EQ(modal->view()->bounds().size, (Size{480, 320}));
  EXPECT_EQ(modal->log.back(), "didRotate from portrait");
  // The presenter comes back in the new shape.
  modal->dismissViewControllerAnimated(false);
  // The presenter was off screen during the turn and still has to take the landscape size when it
  // returns.
  EXPECT_EQ(screen->view()->bounds().size, (Size{480, 320}));
  EXPECT_EQ(screen->view()->window(), window_);
}

TEST_F(ControllerLifecycleTest, AMemoryWarningUnloadsOnlyViewsOffScreen) {
  auto bottom = std::make_shared<Screen>();
  auto top = std::make_shared<Screen>();
  auto nav = NavigationController::create(bottom);
  RootViewController::set(window_, nav);
  // Without animation the push is over at once and the bottom view has left the window before the
  // warning comes.
  nav->pushViewController(top, false);
  bottom->log.clear();
  top->log.clear();

  RootViewController::memoryWarning(*window_);
  EXPECT_FALSE(bottom->isViewLoaded());
  EXPECT_EQ(bottom->log, (Log{"didUnload"}));
  EXPECT_TRUE(top->isViewLoaded());
  EXPECT_EQ(top->log, (Log{}));

  // Going back needs the bottom view again, so it is loaded a second time.
  nav->popViewControllerAnimated(false);
  EXPECT_TRUE(bottom->isViewLoaded());
  // Entry 0 is the didUnload from the warning; the reload comes straight after it.
  EXPECT_EQ(bottom->log.at(1), "didLoad");
  EXPECT_EQ(bottom->view()->window(), window_);
}

}  // namespace
}  // namespace platform
