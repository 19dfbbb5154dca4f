/*
 * Checks the order in which controllers hear that their views appear and disappear, through
 * pushes, pops, modals and root swaps. Recorded controllers and a navigation delegate write into
 * one shared log, so calls from different objects can be compared as a single sequence. Time comes
 * from a virtual clock that the tests advance by hand, which splits what happens at once from what
 * waits for the end of an animation. The fixture puts controller A on screen inside a navigation
 * controller and clears the log, so each test starts from a settled state.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/MainLoop.h"
#include "platform/ui/ControllerTransitions.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

using Log = std::vector<std::string>;

// Logs its appearance calls as "<name>.<call>" (with "!" when animated).
class Recorded : public ViewController {
 public:
  Recorded(std::string name, std::shared_ptr<Log> log) : name_(std::move(name)), log_(std::move(log)) {}
  void viewWillAppear(bool a) override { add("willAppear", a); }
  void viewDidAppear(bool a) override { add("didAppear", a); }
  void viewWillDisappear(bool a) override { add("willDisappear", a); }
  void viewDidDisappear(bool a) override { add("didDisappear", a); }

 private:
  // Push B animated, for instance, and its first entry reads "B.willAppear!".
  void add(const char* call, bool animated) { log_->push_back(name_ + "." + call + (animated ? "!" : "")); }
  std::string name_;
  std::shared_ptr<Log> log_;
};

// Writes the delegate calls into the same log as the controllers. It only receives a plain
// ViewController reference, so a lookup function passed in turns that into a name.
class RecordedDelegate : public NavigationControllerDelegate {
 public:
  RecordedDelegate(std::shared_ptr<Log> log, std::function<std::string(ViewController&)> name)
      : log_(std::move(log)), name_(std::move(name)) {}
  void willShowViewController(NavigationController&, ViewController& c, bool) override {
    log_->push_back("willShow " + name_(c));
  }
  void didShowViewController(NavigationController&, ViewController& c, bool) override {
    log_->push_back("didShow " + name_(c));
  }

 private:
  std::shared_ptr<Log> log_;
  std::function<std::string(ViewController&)> name_;
};

class ControllerAppearanceTest : public ::testing::Test {
 protected:
  // The members below are initialized before this body runs, so the log, the delegate and the
  // window are ready for use here.
  ControllerAppearanceTest() {
    // The order has to match the letters in "ABCMR", because get and nameOf turn a position in
    // that string into an index here.
    for (const char* name : {"A", "B", "C", "M", "R"}) controllers_.push_back(std::make_shared<Recorded>(name, log_));
    nav_ = NavigationController::create(get("A"));
    nav_->setDelegate(delegate_);
    RootViewController::set(window_, nav_);
    // Setting the root has already logged the appearance of A, which no test wants to see.
    log_->clear();
  }
  // Takes one of the five letters: "M" is found at 3 and gives controllers_[3]. Another letter
  // would not be found and would index out of range.
  std::shared_ptr<Recorded> get(const std::string& name) { return controllers_[std::string("ABCMR").find(name)]; }
  // Compares addresses, so it names only the controllers held at this moment and answers "?" for
  // others.
  std::string nameOf(ViewController& c) {
    for (std::size_t i = 0; i < controllers_.size(); ++i) {
      if (controllers_[i].get() == &c) return std::string(1, "ABCMR"[i]);
    }
    return "?";
  }
  // The loaded check comes first because asking for the view would load it, and the test would
  // then change what it looks at.
  bool onScreen(const std::string& name) { return get(name)->isViewLoaded() && get(name)->view()->window() == window_; }

  // Declared before the loop, whose initializer uses it; the log likewise comes before the
  // delegate.
  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Log> log_ = std::make_shared<Log>();
  std::vector<std::shared_ptr<Recorded>> controllers_;
  // The lookup goes through the fixture at each call, so it still works after the controllers are
  // replaced in the middle of a test.
  std::shared_ptr<RecordedDelegate> delegate_ =
      std::make_shared<RecordedDelegate>(log_, [this](ViewController& c) { return nameOf(c); });
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<NavigationController> nav_;
};

TEST_F(ControllerAppearanceTest, TheRootAppearsOnceItIsSet) {
  auto other = std::make_shared<Window>(Rect(0, 0, 320, 480));
  auto d = std::make_shared<Recorded>("D", log_);
  RootViewController::set(other, NavigationController::create(d));
  // There are no willShow or didShow entries, since this navigation controller was given no
  // delegate.
  EXPECT_EQ(*log_, (Log{"D.willAppear", "D.didAppear"}));
  EXPECT_EQ(d->view()->window(), other);
  // The content starts below the bar and loses the bar's height from the window's 480.
  EXPECT_EQ(d->view()->frame(), Rect(0, NavigationController::kBarHeight, 320, 480 - NavigationController::kBarHeight));
}

TEST_F(ControllerAppearanceTest, OrderOfEachChange) {
  // One change with its log in two parts. The actions are std::function because they capture the
  // fixture.
  struct Case {
    const char* name;
    std::function<void()> setup;   // before the log is cleared
    std::function<void()> action;
    Log atOnce;                    // right after the action
    Log afterTransition;           // added 0.35 s later
    std::vector<std::string> shown;  // controllers whose views are on screen at the end
  };
  // The pattern is the same throughout: the leaving controller is told before the arriving one,
  // first for the will calls, then for the did calls. The delegate entry closes each half, and
  // appears only for pushes and pops. An unanimated change has both halves at once and nothing
  // later.
  const Case cases[] = {
      {"push animated", [] {}, [this] { nav_->pushViewController(get("B"), true); },
       {"A.willDisappear!", "B.willAppear!", "willShow B"}, {"A.didDisappear!", "B.didAppear!", "didShow B"}, {"B"}},
      {"push", [] {}, [this] { nav_->pushViewController(get("B"), false); },
       {"A.willDisappear", "B.willAppear", "willShow B", "A.didDisappear", "B.didAppear", "didShow B"}, {}, {"B"}},
      {"pop animated", [this] { nav_->pushViewController(get("B"), false); },
       [this] { EXPECT_EQ(nav_->popViewControllerAnimated(true), get("B")); },
       {"B.willDisappear!", "A.willAppear!", "willShow A"}, {"B.didDisappear!", "A.didAppear!", "didShow A"}, {"A"}},
      {"pop", [this] { nav_->pushViewController(get("B"), false); },
       [this] { nav_->popViewControllerAnimated(false); },
       {"B.willDisappear", "A.willAppear", "willShow A", "B.didDisappear", "A.didAppear", "didShow A"}, {}, {"A"}},
      {"pop to root animated",
       [this] {
         // Both pushes are complete before the action. Popping to the root then gives back two
         // controllers, but only C logs a disappearance, as B was already covered.
         nav_->pushViewController(get("B"), false);
         nav_->pushViewController(get("C"), false);
       },
       [this] { EXPECT_EQ(nav_->popToRootViewControllerAnimated(true).size(), 2u); },
       {"C.willDisappear!", "A.willAppear!", "willShow A"}, {"C.didDisappear!", "A.didAppear!", "didShow A"}, {"A"}},
      {"modal present animated", [] {}, [this] { get("A")->presentViewController(get("M"), true); },
       {"A.willDisappear!", "M.willAppear!"}, {"A.didDisappear!", "M.didAppear!"}, {"M"}},
      {"modal present", [] {}, [this] { get("A")->presentViewController(get("M"), false); },
       {"A.willDisappear", "M.willAppear", "A.didDisappear", "M.didAppear"}, {}, {"M"}},
      {"modal dismiss animated", [this] { get("A")->presentViewController(get("M"), false); },
       [this] { get("M")->dismissViewControllerAnimated(true); },
       {"M.willDisappear!", "A.willAppear!"}, {"M.didDisappear!", "A.didAppear!"}, {"A"}},
      {"modal dismiss by the presenter", [this] { get("A")->presentViewController(get("M"), false); },
       [this] { get("A")->dismissViewControllerAnimated(false); },
       {"M.willDisappear", "A.willAppear", "M.didDisappear", "A.didAppear"}, {}, {"A"}},
      {"root swap", [] {}, [this] { RootViewController::set(window_, get("R")); },
       {"A.willDisappear", "R.willAppear", "A.didDisappear", "R.didAppear"}, {}, {"R"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The old controller is still in its slot when its name is looked up, so each new one keeps
    // the letter of its position. Fresh controllers carry no loaded view or parent over from the
    // case before.
    for (auto& controller : controllers_) controller = std::make_shared<Recorded>(nameOf(*controller), log_);
    nav_ = NavigationController::create(get("A"));
    nav_->setDelegate(delegate_);
    // This also removes the previous case's root from the shared window; whatever that logs goes
    // away with the clear below.
    RootViewController::set(window_, nav_);
    c.setup();
    log_->clear();
    c.action();
    EXPECT_EQ(*log_, c.atOnce);
    // Just short of the end: the second half must not have started.
    clock_->advance(ControllerTransitions::kDuration - 0.01);
    EXPECT_EQ(*log_, c.atOnce);
    clock_->advance(0.02);  // past the due time whatever the rounding of the sums
    Log all = c.atOnce;
    all.insert(all.end(), c.afterTransition.begin(), c.afterTransition.end());
    EXPECT_EQ(*log_, all);
    for (const char* name : {"A", "B", "C", "M", "R"}) {
      // Checks all five, so a view left behind on screen fails as much as a missing one.
      const bool expected = std::find(c.shown.begin(), c.shown.end(), name) != c.shown.end();
      EXPECT_EQ(onScreen(name), expected) << name;
    }
  }
}

TEST_F(ControllerAppearanceTest, APushDuringATransitionLandsAfterIt) {
  nav_->pushViewController(get("B"), true);
  clock_->advance(0.1);
  // The first push still has 0.25 s to run, so this one waits: nothing is logged and the stack
  // holds only A and B.
  nav_->pushViewController(get("C"), true);
  EXPECT_EQ(*log_, (Log{"A.willDisappear!", "B.willAppear!", "willShow B"}));
  EXPECT_EQ(nav_->viewControllers().size(), 2u);
  // The waiting push already counts for what a pop gives back.
  EXPECT_EQ(nav_->popToRootViewControllerAnimated(false).size(), 2u);

  // 0.1 + 0.25 reaches the 0.35 s of the first push: B finishes appearing and the waiting push of
  // C begins at the same moment.
  clock_->advance(0.25);
  EXPECT_EQ(*log_, (Log{"A.willDisappear!", "B.willAppear!", "willShow B", "A.didDisappear!", "B.didAppear!",
                        "didShow B", "B.willDisappear!", "C.willAppear!", "willShow C"}));
  log_->clear();
  // Another 0.35 s ends the push of C. The pop asked for earlier then runs whole, without
  // animation, straight from C to A.
  clock_->advance(0.35);
  EXPECT_EQ(*log_, (Log{"B.didDisappear!", "C.didAppear!", "didShow C", "C.willDisappear", "A.willAppear",
                        "willShow A", "C.didDisappear", "A.didAppear", "didShow A"}));
  EXPECT_EQ(nav_->viewControllers(), (std::vector<std::shared_ptr<ViewController>>{get("A")}));
  EXPECT_EQ(get("B")->navigationController(), nullptr);
  EXPECT_EQ(get("A")->navigationController(), nav_.get());
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// Frees the navigation controller in the middle of a push and checks that the pending end of the
// transition neither keeps it alive nor calls anyone.
TEST_F(ControllerAppearanceTest, NothingMoreOnceTheNavigationControllerIsFreed) {
  nav_->pushViewController(get("B"), true);
  // The window has to let go first, since it would otherwise still hold the navigation controller
  // after nav_ is reset.
  RootViewController::set(window_, nullptr);
  std::weak_ptr<NavigationController> weak = nav_;
  nav_.reset();
  EXPECT_TRUE(weak.expired());
  log_->clear();
  clock_->advance(1);
  EXPECT_EQ(*log_, Log{});
  // B lives on in the fixture's list, and its link to the freed parent reads null.
  EXPECT_EQ(get("B")->navigationController(), nullptr);
}

}  // namespace
}  // namespace platform
