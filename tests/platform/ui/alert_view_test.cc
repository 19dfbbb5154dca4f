/*
 * Follows alerts and action sheets from show to dismissal through the calls their delegates
 * receive. Both kinds are AlertPresentations on one shared stack, where the last one shown is
 * visible and takes the taps. A tap on a button reports clicked and then the will and did dismiss
 * pair, while a dismissal from code reports the pair alone. Recorder turns these calls into
 * strings that the tests compare in order, and TearDown empties the stack so that tests do not
 * meet each other's alerts. The last test measures the panel's layout instead.
 */
#include "platform/ui/AlertView.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertOverlay.h"
#include "platform/ui/Label.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Records every call as "<call> <title> <index>".
class Recorder : public AlertViewDelegate, public ActionSheetDelegate {
 public:
  void alertClickedButtonAtIndex(AlertView& a, int i) override { add("clicked", a, i); }
  void alertWillDismissWithButtonIndex(AlertView& a, int i) override { add("willDismiss", a, i); }
  void alertDidDismissWithButtonIndex(AlertView& a, int i) override { add("didDismiss", a, i); }
  void sheetClickedButtonAtIndex(ActionSheet& s, int i) override { add("clicked", s, i); }
  void sheetWillDismissWithButtonIndex(ActionSheet& s, int i) override { add("willDismiss", s, i); }
  void sheetDidDismissWithButtonIndex(ActionSheet& s, int i) override { add("didDismiss", s, i); }
  std::vector<std::string> calls;

 private:
  // Alerts and sheets both arrive here through their common base, so the strings look the same for
  // either kind. Tapping "Yes" on an alert titled "a" gives "clicked a 1".
  void add(const char* call, AlertPresentation& a, int i) {
    calls.push_back(std::string(call) + " " + a.title() + " " + std::to_string(i));
  }
};

class AlertViewTest : public ::testing::Test {
 protected:
  // The loop ends because a dismissal takes the visible alert off the stack before it returns,
  // which uncovers the one beneath. Calls recorded here come after the test's own checks.
  void TearDown() override {
    // Leave no alert on the shared stack for the next test.
    while (auto a = AlertPresentation::visible()) a->dismissWithClickedButtonIndex(0, false);
  }
  // With the defaults, "No" is the cancel button at index 0 and "Yes" is at index 1.
  std::shared_ptr<AlertView> alert(const std::string& title, std::optional<std::string> cancel = "No",
                                   std::vector<std::string> others = {"Yes"}) {
    return AlertView::create(title, "message", recorder_, cancel, others);
  }
  std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
};

TEST_F(AlertViewTest, TapTellsClickedThenThePairAndCodeOnlyThePair) {
  struct Case {
    const char* name;
    bool tap;
    int index;
    std::vector<std::string> calls;
  };
  // Index 2 is one past the two buttons, so a tap there tells nobody anything. A dismissal from
  // code does not check its index: 7 matches no button, yet it reaches the delegate unchanged.
  const Case cases[] = {
      {"tap other", true, 1, {"clicked a 1", "willDismiss a 1", "didDismiss a 1"}},
      {"tap cancel", true, 0, {"clicked a 0", "willDismiss a 0", "didDismiss a 0"}},
      {"tap outside the buttons", true, 2, {}},
      {"code", false, 1, {"willDismiss a 1", "didDismiss a 1"}},
      {"code with any index", false, 7, {"willDismiss a 7", "didDismiss a 7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    recorder_->calls.clear();
    auto a = alert("a");
    a->show();
    ASSERT_TRUE(a->isVisible());
    if (c.tap) {
      a->tapButton(c.index);
    } else {
      a->dismissWithClickedButtonIndex(c.index, true);
    }
    EXPECT_EQ(recorder_->calls, c.calls);
    // A row that expects no calls is one where nothing dismissed the alert, so it must still be
    // up.
    EXPECT_EQ(a->isShown(), c.calls.empty());
    // Takes down the alert that the ignored tap left up, so the next case starts on an empty
    // stack. For the other rows it is already gone and this does nothing.
    a->dismissWithClickedButtonIndex(0, false);
  }
}

TEST_F(AlertViewTest, OneVisibleAtATimeAndTheOneBeneathReturns) {
  auto first = alert("first");
  auto second = alert("second");
  first->show();
  second->show();
  EXPECT_EQ(AlertPresentation::visible(), second);
  // Being shown and being visible differ: first stays on the stack, covered by second.
  EXPECT_FALSE(first->isVisible());
  first->tapButton(1);  // hidden: not tappable
  EXPECT_TRUE(recorder_->calls.empty());

  second->tapButton(1);
  // The alert beneath comes back by itself, with no second call to show.
  EXPECT_EQ(AlertPresentation::visible(), first);
  first->tapButton(0);
  EXPECT_EQ(AlertPresentation::visible(), nullptr);
  EXPECT_EQ(recorder_->calls,
            (std::vector<std::string>{"clicked second 1", "willDismiss second 1", "didDismiss second 1",
                                      "clicked first 0", "willDismiss first 0", "didDismiss first 0"}));
}

TEST_F(AlertViewTest, DismissingAHiddenAlertKeepsTheVisibleOne) {
  auto first = alert("first");
  auto second = alert("second");
  first->show();
  second->show();
  // Unlike a tap, a dismissal from code also reaches a covered alert. It leaves from beneath, and
  // second stays on top.
  first->dismissWithClickedButtonIndex(0, false);
  EXPECT_EQ(AlertPresentation::shown().size(), 1u);
  EXPECT_EQ(AlertPresentation::visible(), second);
  first->dismissWithClickedButtonIndex(0, false);  // no longer shown: nothing
  EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"willDismiss first 0", "didDismiss first 0"}));
}

// Dismisses the alert again from its own will-call, as a careless delegate does.
class Redismisser : public AlertViewDelegate {
 public:
  // The inner dismissal has to find the outer one already under way and do nothing. If it began a
  // new one, this method would be called again without end.
  void alertWillDismissWithButtonIndex(AlertView& a, int i) override {
    ++will;
    a.dismissWithClickedButtonIndex(i, false);
  }
  void alertDidDismissWithButtonIndex(AlertView&, int) override { ++did; }
  int will = 0;
  int did = 0;
};

TEST_F(AlertViewTest, ADismissFromTheWillCallTellsThePairOnce) {
  auto d = std::make_shared<Redismisser>();
  auto a = AlertView::create("a", "", d, std::string("OK"), {});
  a->show();
  // The tap calls will, will asks for another dismissal that is ignored, and then did follows,
  // which leaves both counts at 1.
  a->tapButton(0);
  EXPECT_EQ(d->will, 1);
  EXPECT_EQ(d->did, 1);
  EXPECT_FALSE(a->isShown());
}

TEST_F(AlertViewTest, ASheetInAPopoverHidesCancelAndATapOutsideIsCancel) {
  for (bool popover : {true, false}) {
    SCOPED_TRACE(popover ? "popover" : "full screen");
    recorder_->calls.clear();
    // A sheet orders these as Delete 0, Rename 1, Cancel 2, so the 2 in the expected calls below
    // is the cancel button.
    auto s = ActionSheet::create("s", recorder_, std::string("Cancel"), std::string("Delete"), {"Rename"});
    if (popover) {
      s->showInPopover();
    } else {
      s->show();
    }
    // In a popover the cancel button is not drawn but keeps its index, which is why a tap outside
    // can still report it.
    EXPECT_EQ(s->isButtonDrawn(s->cancelButtonIndex()), !popover);
    EXPECT_TRUE(s->isButtonDrawn(s->destructiveButtonIndex()));
    // The way that does not exist on this presentation does nothing...
    if (popover) {
      // The index is valid, but a button that is not drawn cannot be tapped.
      s->tapButton(s->cancelButtonIndex());
    } else {
      s->tapOutside();
    }
    EXPECT_TRUE(s->isVisible());
    EXPECT_TRUE(recorder_->calls.empty());
    // ...the one that does is the cancel choice.
    if (popover) {
      s->tapOutside();
    } else {
      s->tapButton(s->cancelButtonIndex());
    }
    EXPECT_EQ(recorder_->calls, (std::vector<std::string>{"clicked s 2", "willDismiss s 2", "didDismiss s 2"}));
    EXPECT_FALSE(s->isShown());
  }
}

// The panel's words are never cut: a message longer than the usual room
// makes the panel taller, the buttons stay below the words, and the panel
// stays on the screen.
TEST_F(AlertViewTest, TheWordsGetTheRoomTheyTake) {
  // The 480 in the checks below is the height of this window.
  auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
  AlertPresentation::setScreen(window);
  struct Case {
    const char* name;
    std::string message;
  };
  // The last row is an unbroken run of 4000 letters, meant to outgrow the screen, where the words
  // may be cut.
  const Case cases[] = {
      {"short", "One line."},
      {"four lines", "Five cameras are on your account; the shed's gateway is off line and its camera shows no "
                     "picture until it is back."},
      {"more than the screen holds", std::string(4000, 'w') + " end"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto a = AlertView::create("Welcome", c.message, recorder_, "Dismiss", {});
    a->show();
    const auto overlay = a->overlay();
    ASSERT_TRUE(overlay);
    const auto panel = overlay->panel();
    std::shared_ptr<Label> words;
    std::shared_ptr<View> button;
    for (const auto& sub : panel->subviews()) {
      // If the panel holds more than one label, the last one found is the one measured.
      if (auto label = std::dynamic_pointer_cast<Label>(sub)) words = label;
      if (sub->kind() == "AlertButton") button = sub;
    }
    ASSERT_TRUE(words);
    ASSERT_TRUE(button);
    const Rect frame = words->frame();
    // Asks for the height the text takes at the label's present width. The limit of 1e6 is far
    // beyond the screen, so it does not hold the answer down.
    const double needed = words->sizeThatFits({frame.size.width, 1e6}).height;
    // Words are cut only where the panel already takes the whole screen.
    if (frame.size.height < needed) {
      EXPECT_EQ(480.0, panel->frame().size.height) << "the words are cut";
    }
    // The label and the button are both subviews of the panel, so their frames share one
    // coordinate space, with y growing downwards.
    EXPECT_GE(button->frame().origin.y, frame.origin.y + frame.size.height) << "the button covers the words";
    // With the next check, this keeps the panel between 0 and 480, even for the row that takes the
    // full height.
    EXPECT_GE(panel->frame().origin.y, 0);
    EXPECT_LE(panel->frame().origin.y + panel->frame().size.height, 480.0);
    a->dismissWithClickedButtonIndex(0, false);
  }
}

}  // namespace
}  // namespace platform
