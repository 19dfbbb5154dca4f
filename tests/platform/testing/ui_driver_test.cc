/*
 * Checks a driver that acts on a window as a user would: it taps only what can be touched, types
 * only into the focused field, and on refusal returns false, keeps the reason and prints it with a
 * dump of the screen on stderr. Tests that expect a refusal capture stderr to keep that print out
 * of the log. The fixture shows a navigation controller with one screen, and alerts and sheets are
 * put above it. Other tests cover the exact dump text, rotation, leaving and reopening the app,
 * and waiting on the loop.
 */
#include "platform/testing/UiDriver.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/Application.h"
#include "platform/MainLoop.h"
#include "platform/testing/UiDump.h"
#include "platform/ui/AlertOverlay.h"
#include "platform/ui/ActionSheet.h"
#include "platform/ui/AlertView.h"
#include "platform/ui/Button.h"
#include "platform/ui/TextField.h"
#include "platform/ui/NavigationBar.h"
#include "platform/ui/NavigationController.h"
#include "platform/ui/RootViewController.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// Counts the taps that end on it.
class TapTarget : public View {
 public:
  using View::View;
  // This name heads the view's line in the dump.
  std::string kind() const override { return "TapTarget"; }
  // Takes the start of a touch without counting it, so a touch that begins here and never ends
  // leaves the count alone.
  void touchesBegan(const TouchSet&) override {}
  void touchesEnded(const TouchSet&) override { ++taps; }
  int taps = 0;
};

// The target is null until the view loads. Tests read it only after RootViewController::set has
// put the screen up.
class Screen : public ViewController {
 public:
  Screen() { setTitle("Files"); }
  void viewDidLoad() override {
    target = std::make_shared<TapTarget>(Rect(20, 100, 100, 40));
    view()->addSubview(target);
  }
  // Allows each orientation, which the rotation test needs for the screen to turn.
  bool shouldAutorotateToInterfaceOrientation(InterfaceOrientation) override { return true; }
  std::shared_ptr<TapTarget> target;
};

class UiDriverTest : public ::testing::Test {
 protected:
  UiDriverTest() {
    nav_ = NavigationController::create(screen_);
    RootViewController::set(window_, nav_);
  }
  // The visible alert is found through a static call and not through the fixture, so one left up,
  // as the dump test does, would cover the next test's screen. The loop takes down alerts stacked
  // on each other too.
  ~UiDriverTest() override {
    while (auto a = AlertPresentation::visible()) a->dismissWithClickedButtonIndex(0, false);
  }

  std::shared_ptr<VirtualClock> clock_ = std::make_shared<VirtualClock>();
  std::shared_ptr<MainLoop> loop_ = MainLoop::create(clock_);
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  std::shared_ptr<Screen> screen_ = std::make_shared<Screen>();
  std::shared_ptr<NavigationController> nav_;
  // Declared last because it is built from the window.
  UiDriver driver_{window_};
};

TEST_F(UiDriverTest, TapsAViewTheUserCanTouch) {
  ASSERT_TRUE(driver_.tap(screen_->target)) << driver_.lastFailure();
  EXPECT_EQ(screen_->target->taps, 1);
}

TEST_F(UiDriverTest, RefusesATargetTheUserCannotTouchAndPrintsTheScreen) {
  struct Case {
    const char* name;
    // Changes the screen after it is shown, to put the target out of the user's reach.
    std::function<void(Screen&)> spoil;
    std::string reason;  // empty: the tap goes through
  };
  // The target spans 100 to 140, and both covers span 90 to 150, so they differ only in taking
  // touches: the one that takes none lets the tap through. An alpha of 0.005 counts as transparent
  // though it is not zero, and a left edge of 400 lies beyond the 320 wide window.
  const Case cases[] = {
      {"covered by a plain view",
       [](Screen& s) { s.view()->addSubview(std::make_shared<View>(Rect(0, 90, 320, 60))); }, "is covered by View#"},
      {"under an overlay that takes no touches",
       [](Screen& s) {
         auto overlay = std::make_shared<View>(Rect(0, 90, 320, 60));
         overlay->setUserInteractionEnabled(false);
         s.view()->addSubview(overlay);
       },
       ""},
      {"hidden", [](Screen& s) { s.target->setHidden(true); }, "is hidden"},
      {"inside a hidden view", [](Screen& s) { s.view()->setHidden(true); }, "is hidden"},
      {"transparent", [](Screen& s) { s.target->setAlpha(0.005); }, "is transparent"},
      {"interaction off", [](Screen& s) { s.target->setUserInteractionEnabled(false); }, "does not take touches"},
      {"off screen", [](Screen& s) { s.target->removeFromSuperview(); }, "is not on screen"},
      {"moved outside its superview", [](Screen& s) { s.target->setFrame(Rect(400, 100, 50, 40)); },
       "is outside the screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case spoils its own screen, so no change carries over to the next.
    auto screen = std::make_shared<Screen>();
    RootViewController::set(window_, screen);
    c.spoil(*screen);
    ::testing::internal::CaptureStderr();
    const bool tapped = driver_.tap(screen->target);
    const std::string printed = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(tapped, c.reason.empty());
    // A refused tap must send no touch at all, not merely report failure.
    EXPECT_EQ(screen->target->taps, c.reason.empty() ? 1 : 0);
    if (c.reason.empty()) {
      EXPECT_EQ(printed, "");
      continue;
    }
    EXPECT_NE(driver_.lastFailure().find(c.reason), std::string::npos) << driver_.lastFailure();
    EXPECT_NE(printed.find(driver_.lastFailure()), std::string::npos);
    // The dump is taken again here and must match the one printed, so a refusal may not change the
    // screen.
    EXPECT_NE(printed.find(driver_.dump()), std::string::npos) << printed;
  }
}

TEST_F(UiDriverTest, RefusesADisabledButton) {
  auto button = std::make_shared<Button>(ButtonType::RoundedRect, Rect(20, 200, 100, 40));
  int pressed = 0;
  button->addAction(ControlEventTouchUpInside, [&pressed] { ++pressed; });
  screen_->view()->addSubview(button);
  button->setEnabled(false);
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.tap(button));
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(driver_.lastFailure().find("is disabled"), std::string::npos) << driver_.lastFailure();
  // Nothing but the enabled state changes between the two taps, so it alone explains the refusal.
  // A final count of 1 shows that the first tap did not press.
  button->setEnabled(true);
  EXPECT_TRUE(driver_.tap(button));
  EXPECT_EQ(pressed, 1);
}

TEST_F(UiDriverTest, TapsAlertButtonsAndNothingBeneathAnAlert) {
  struct Delegate : AlertViewDelegate {
    void alertClickedButtonAtIndex(AlertView&, int i) override { clicked.push_back(i); }
    std::vector<int> clicked;
  };
  auto delegate = std::make_shared<Delegate>();
  // The cancel title comes first and has index 0, so "Yes" is 1.
  auto alert = AlertView::create("Logout", "Are you sure?", delegate, std::string("No"), {"Yes"});
  alert->show();
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.tap(screen_->target));
  ::testing::internal::GetCapturedStderr();
  EXPECT_NE(driver_.lastFailure().find("is covered by"), std::string::npos) << driver_.lastFailure() << "\n" << driver_.dump();

  ASSERT_TRUE(driver_.tapAlertButton("Yes")) << driver_.lastFailure();
  EXPECT_EQ(delegate->clicked, (std::vector<int>{1}));
  EXPECT_FALSE(alert->isShown());
  // The overlay has to go along with the alert, or it would still cover the target in the next
  // tap.
  EXPECT_EQ(alert->overlay(), nullptr);
  EXPECT_TRUE(driver_.tap(screen_->target));
  ::testing::internal::CaptureStderr();
  // The alert is gone, so its button can no longer be tapped by title.
  EXPECT_FALSE(driver_.tapAlertButton("Yes"));
  ::testing::internal::GetCapturedStderr();
}

TEST_F(UiDriverTest, SheetsShowTheDevicesWay) {
  struct Case {
    const char* name;
    Rect screen;
    bool cancelDrawn;
    bool tapOutsideCancels;
  };
  const Case cases[] = {
      {"phone", Rect(0, 0, 320, 480), true, false},
      {"tablet", Rect(0, 0, 768, 1024), false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The window's size is all that differs between phone and tablet here, so each case needs its
    // own window and a driver bound to it.
    auto window = std::make_shared<Window>(c.screen);
    auto screen = std::make_shared<Screen>();
    RootViewController::set(window, screen);
    UiDriver driver(window);
    struct Recorder : ActionSheetDelegate {
      void sheetClickedButtonAtIndex(ActionSheet&, int i) override { clicked.push_back(i); }
      std::vector<int> clicked;
    };
    auto recorder = std::make_shared<Recorder>();
    // Unlike in an alert, the cancel button comes after the others: "Take picture" is 0, "Import"
    // is 1 and "Cancel" is 2.
    auto sheet = ActionSheet::create("", recorder, std::string("Cancel"), std::nullopt, {"Take picture", "Import"});
    sheet->showInView(screen->view());
    ASSERT_TRUE(sheet->isVisible());
    // On the tablet the cancel button has an index but no view. The dump still lists it, marked as
    // not drawn.
    EXPECT_EQ(sheet->overlay()->buttonView(2) != nullptr, c.cancelDrawn);
    EXPECT_NE(driver.dump().find("[2 \"Cancel\"" + std::string(c.cancelDrawn ? "]" : " not drawn]")), std::string::npos)
        << driver.dump();
    // This corner lies outside the sheet. On the tablet the tap cancels; on the phone the sheet
    // stays up and needs its cancel button.
    ASSERT_TRUE(driver.tapAt({5, 5}));
    EXPECT_EQ(sheet->isShown(), !c.tapOutsideCancels);
    if (sheet->isShown()) {
      ASSERT_TRUE(driver.tapAlertButton("Cancel")) << driver.lastFailure();
    }
    // Both ways of cancelling report index 2, and once only: a tap outside looks to the delegate
    // like the cancel button.
    EXPECT_EQ(recorder->clicked, (std::vector<int>{2}));
    EXPECT_FALSE(sheet->isShown());
  }
}

TEST_F(UiDriverTest, AnInputAlertTakesTypingInItsField) {
  struct Case {
    AlertView::Style style;
    bool secure;
  };
  for (const Case& c : {Case{AlertView::Style::kPlainTextInput, false}, Case{AlertView::Style::kSecureTextInput, true}}) {
    SCOPED_TRACE(c.secure);
    struct Delegate : AlertViewDelegate {
      // Reads the field during the click, so the text must still be there when the delegate is
      // called.
      void alertClickedButtonAtIndex(AlertView& a, int i) override { got = std::to_string(i) + " " + a.textField()->text(); }
      std::string got;
    };
    auto delegate = std::make_shared<Delegate>();
    auto alert = AlertView::create("New folder", "", delegate, std::string("Cancel"), {"Create"});
    // The style is set before the alert is shown, and the field exists from then on.
    alert->setStyle(c.style);
    ASSERT_NE(alert->textField(), nullptr);
    EXPECT_EQ(alert->textField()->isSecure(), c.secure);
    alert->show();
    // Showing the alert focuses its field, which is why the typing below needs no tap first.
    EXPECT_TRUE(alert->textField()->isFirstResponder());
    ASSERT_TRUE(driver_.type("Holiday"));
    ASSERT_TRUE(driver_.tapAlertButton("Create")) << driver_.lastFailure();
    EXPECT_EQ(delegate->got, "1 Holiday");
    // The focus must go with the alert, or later typing would land in a field that is no longer on
    // screen.
    EXPECT_FALSE(alert->textField()->isFirstResponder());
  }
  auto plain = AlertView::create("Note", "", {}, std::string("OK"), {});
  plain->setStyle(AlertView::Style::kPlainTextInput);
  // Going back to the default style takes the field away again.
  plain->setStyle(AlertView::Style::kDefault);
  EXPECT_EQ(plain->textField(), nullptr);
}

TEST_F(UiDriverTest, TapsByText) {
  auto alert = AlertView::create("Title", "", {}, std::string("Cancel"), {"Go"});
  alert->show();
  // The text belongs to the alert's button, so the tap also dismisses the alert and the same
  // search then finds nothing.
  EXPECT_TRUE(driver_.tapText("Go")) << driver_.lastFailure();
  EXPECT_FALSE(alert->isShown());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.tapText("Go"));
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(driver_.lastFailure(), "tap: no visible view shows \"Go\"");
}

TEST_F(UiDriverTest, DumpIsTheSameForTheSameScreen) {
  screen_->target->setAlpha(0.5);
  // Hidden views are left out of the dump: this one has no line in the expected text.
  auto hidden = std::make_shared<View>(Rect(0, 0, 10, 10));
  hidden->setHidden(true);
  screen_->view()->addSubview(hidden);
  auto alert = AlertView::create("Logout", "Sure?", {}, std::string("No"), {"Yes"});
  alert->setTag(11);
  alert->show();

  const std::string first = driver_.dump();
  EXPECT_EQ(driver_.dump(), first);
  // Ids are taken from the live views, so the expected text does not depend on how many views were
  // made earlier.
  auto id = [](const auto& v) { return std::to_string(v->id()); };
  const auto& root = window_->subviews().front();
  const auto& overlay = alert->overlay();
  // Frames are relative to the superview. The screen's view starts under the 44 point bar and is
  // 480 - 44 = 436 high. The panel is centred: (320 - 284) / 2 = 18 and (480 - 168) / 2 = 156. Its
  // buttons are 40 high with gaps of 4, so the second starts at 80 + 40 + 4 = 124 and the panel
  // ends at 124 + 40 + 4 = 168.
  const std::string expected =
      "window {{0, 0}, {320, 480}} portrait\n"
      "controllers:\n"
      "  * NavigationController\n"
      "    * Screen \"Files\"\n"
      "views:\n"
      "  Window#" + id(window_) + " frame={{0, 0}, {320, 480}}\n"
      "    View#" + id(root) + " frame={{0, 0}, {320, 480}}\n"
      "      View#" + id(nav_->view()) + " frame={{0, 0}, {320, 480}}\n"
      "        View#" + id(screen_->view()) + " frame={{0, 44}, {320, 436}}\n"
      "          TapTarget#" + id(screen_->target) + " frame={{20, 100}, {100, 40}} alpha=0.5\n"
      "        NavigationBar#" + id(nav_->navigationBar()) + " frame={{0, 0}, {320, 44}} title=\"Files\" depth=1\n"
      "          Label#" + id(nav_->navigationBar()->titleView()) +
      " frame={{134, 10}, {53, 24}} interaction=off text=\"Files\" font=bold 20 color=white align=center\n"
      "    AlertOverlay#" + id(overlay) + " frame={{0, 0}, {320, 480}} background=rgba(0.000, 0.000, 0.000, 0.400)"
      " title=\"Logout\" message=\"Sure?\"\n"
      "      View#" + id(overlay->panel()) + " frame={{18, 156}, {284, 168}} background=white\n"
      "        Label#" + id(overlay->panel()->subviews().at(0)) +
      " frame={{10, 8}, {264, 64}} interaction=off text=\"Logout\nSure?\" font=16 align=center lines=0\n"
      "        AlertButton#" + id(overlay->buttonView(0)) + " frame={{10, 80}, {264, 40}} title=\"No\" index=0\n"
      "          Label#" + id(overlay->buttonView(0)->subviews().at(0)) +
      " frame={{0, 0}, {264, 40}} interaction=off text=\"No\" font=bold 17 align=center\n"
      "        AlertButton#" + id(overlay->buttonView(1)) + " frame={{10, 124}, {264, 40}} title=\"Yes\" index=1\n"
      "          Label#" + id(overlay->buttonView(1)->subviews().at(0)) +
      " frame={{0, 0}, {264, 40}} interaction=off text=\"Yes\" font=bold 17 align=center\n"
      "alerts:\n"
      "  * Alert \"Logout\" \"Sure?\" tag=11 [0 \"No\"] [1 \"Yes\"]\n";
  EXPECT_EQ(first, expected);

  // A visible change has to show, or a dump that never varied would pass the repeat check above.
  screen_->setTitle("Photos");
  EXPECT_NE(driver_.dump(), first);
}

TEST_F(UiDriverTest, RotateHomeAndReopen) {
  // The driver's rotate, home and reopen act on the application, so one is made and launched
  // before them.
  auto app = Application::create(std::make_shared<ApplicationDelegate>(), NotificationCenter::create());
  app->launch();
  ASSERT_TRUE(driver_.rotate(InterfaceOrientation::LandscapeLeft));
  EXPECT_EQ(app->orientation(), Application::kLandscapeLeft);
  EXPECT_EQ(window_->orientation(), InterfaceOrientation::LandscapeLeft);
  // The sides swap and the bar keeps its 44 points: 480 wide and 320 - 44 = 276 high.
  EXPECT_EQ(screen_->view()->bounds().size, (Size{480, 276}));
  // The target keeps its place in the turned screen and is still tappable.
  EXPECT_TRUE(driver_.tap(screen_->target)) << driver_.lastFailure();
  EXPECT_EQ(screen_->target->taps, 1);

  ASSERT_TRUE(driver_.home());
  EXPECT_EQ(app->state(), Application::State::Background);
  ::testing::internal::CaptureStderr();
  // The app is already in the background, so a second press is refused.
  EXPECT_FALSE(driver_.home());
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(driver_.reopen());
  EXPECT_EQ(app->state(), Application::State::Active);
}

TEST_F(UiDriverTest, WaitForRunsTheLoopAndFailsOnTimeOut) {
  bool posted = false;
  // The thread is joined before the wait, so the post is queued by then but has not run. The flag
  // turns true only if waitFor runs the loop.
  std::thread([this, &posted] { loop_->post([&posted] { posted = true; }); }).join();
  EXPECT_TRUE(driver_.waitFor([&] { return posted; }, 30, "the post"));
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(driver_.waitFor([] { return false; }, 0.05, "never"));
  ::testing::internal::GetCapturedStderr();
  // A match at position 0 makes this a prefix check; the rest of the message is left open.
  EXPECT_EQ(driver_.lastFailure().rfind("wait for never: not within", 0), 0u) << driver_.lastFailure();
}

}  // namespace
}  // namespace platform
