#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "fixture_screen_browser_test.h"
#include "platform/Timer.h"
#include "platform/testing/PersonClient.h"
#include "platform/testing/UiDriver.h"
#include "platform/ui/AlertPresentation.h"
#include "platform/ui/Label.h"

namespace platform::renderer {
namespace {

using std::chrono::milliseconds;

// The fixture screen used as a person uses it: controls found by what the
// page shows, clicked, typed into and scrolled with the mouse and the
// keyboard.
class PersonBrowserTest : public FixtureScreenBrowserTest {
 protected:
  void adjust(rendererfixture::FixtureScreen::Options& options) const override { options.animatePictures = false; }

  // The browser's window changed to that size, as a person drags it.
  bool resize(int width, int height) {
    return onBrowser([&] { return browser().resize(width, height, patience()); });
  }

  // Whether the device's screen and the chrome's buttons lie inside the
  // window, once no turn is under way.
  bool deviceFits() {
    return onBrowser([&] {
      return browser().waitUntil(
          kAnimationsEnded + " && (() => {"
          " const s = document.querySelector('[data-screen]').getBoundingClientRect();"
          " const c = document.getElementById('chrome').getBoundingClientRect();"
          " return s.left >= -0.5 && s.top >= -0.5 && s.right <= innerWidth + 0.5 && s.bottom <= innerHeight + 0.5"
          " && c.right <= innerWidth && c.bottom <= innerHeight; })()",
          patience());
    });
  }

  double pageScale() {
    auto scale = onBrowser([&] { return browser().evaluate("Number(document.getElementById('device').dataset.scale)"); });
    return scale ? scale->asDouble() : 0;
  }

  static milliseconds patience() { return milliseconds(int(kPatienceSeconds * 1000)); }

  PersonClient person_{browser(), patience()};
};

class TabletPersonBrowserTest : public PersonBrowserTest {
 protected:
  bool tablet() const override { return true; }
};

TEST_F(PersonBrowserTest, APersonFindsAButtonByItsTextOrNameAndClicksIt) {
  ASSERT_TRUE(onBrowser([&] { return person_.clickText("Count 0"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->count() == 1; }, kPatienceSeconds));
  // The accessible name the browser computes for what the button shows.
  ASSERT_TRUE(onBrowser([&] { return person_.clickName("Count 1"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->count() == 2; }, kPatienceSeconds));
  // A named button beside the screen: the device's chrome.
  ASSERT_TRUE(onBrowser([&] { return person_.clickName("Turn left", "button"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return window_->orientation() == InterfaceOrientation::LandscapeLeft; },
                              kPatienceSeconds));
  EXPECT_EQ(screen_->coveredCount(), 0);
}

TEST_F(PersonBrowserTest, APersonRefusesAControlThatIsCoveredFaintOrOffTheScreen) {
  auto faint = std::make_shared<Button>(ButtonType::RoundedRect);
  faint->setTitle("Faint");
  faint->setTitleColor(Color::whiteLevel(0.8f));
  faint->setFrame(Rect(10, 400, 100, 36));
  int faintTaps = 0;
  faint->addAction(ControlEventTouchUpInside, [&] { ++faintTaps; });
  screen_->view()->addSubview(faint);
  auto away = std::make_shared<Button>(ButtonType::RoundedRect);
  away->setTitle("Away");
  away->setFrame(Rect(400, 10, 100, 36));
  screen_->view()->addSubview(away);
  // The same grey, dark enough on white: seen.
  auto dark = std::make_shared<Label>(Rect(120, 400, 100, 36));
  dark->setText("Dark");
  dark->setTextColor(Color::whiteLevel(0.35f));
  dark->setBackgroundColor(Color::white());
  screen_->view()->addSubview(dark);
  ASSERT_TRUE(pageCaughtUp());

  struct Case {
    const char* text;
    const char* why;  // empty: seen
  };
  const Case cases[] = {
      {"Covered", "covered"},
      {"Faint", "contrast of 1."},
      {"Away", "outside the device's screen"},
      {"Dark", ""},
  };
  // The page has drawn everything: a refusal is not a control still to
  // come, and one look at each tells.
  person_.setBound(milliseconds(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto found = onBrowser([&] { return person_.findText(c.text); });
    if (*c.why == 0) {
      EXPECT_TRUE(found.has_value()) << person_.lastFailure();
      continue;
    }
    EXPECT_FALSE(found.has_value());
    EXPECT_NE(person_.lastFailure().find(c.why), std::string::npos) << person_.lastFailure();
  }
  EXPECT_EQ(screen_->coveredCount(), 0);
  EXPECT_EQ(faintTaps, 0);
}

// A greyed-out button is seen but not pressed: a click waits for it to
// light up, as a person does, and presses it once it has.
TEST_F(PersonBrowserTest, AClickWaitsForAGreyedOutButtonToLightUp) {
  auto later = std::make_shared<Button>(ButtonType::RoundedRect);
  later->setTitle("Later");
  later->setTitleColor(Color::black());  // dark enough to read even greyed out
  later->setFrame(Rect(10, 400, 100, 36));
  later->setEnabled(false);
  int taps = 0;
  later->addAction(ControlEventTouchUpInside, [&] { ++taps; });
  screen_->view()->addSubview(later);
  ASSERT_TRUE(pageCaughtUp());

  person_.setBound(milliseconds(0));
  EXPECT_TRUE(onBrowser([&] { return person_.findText("Later"); }).has_value()) << person_.lastFailure();
  EXPECT_FALSE(onBrowser([&] { return person_.clickText("Later"); }));
  EXPECT_NE(person_.lastFailure().find("greyed out"), std::string::npos) << person_.lastFailure();

  person_.setBound(patience());
  auto lightUp = Timer::scheduleUnowned(0.2, false, [&] { later->setEnabled(true); });
  EXPECT_TRUE(onBrowser([&] { return person_.clickText("Later"); })) << person_.lastFailure();
  EXPECT_TRUE(loop_->runUntil([&] { return taps == 1; }, kPatienceSeconds)) << "taps: " << taps;
  lightUp->invalidate();
}

TEST_F(PersonBrowserTest, TheWheelScrollsTheTableUnderThePointerAndNothingElse) {
  const Point before = screen_->zoom->contentOffset();
  const auto [x, y] = pageCentre(*screen_->table);
  ASSERT_TRUE(onBrowser([&, x = x, y = y] { return person_.wheel(x, y, 0, 300); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->table->contentOffset().y > 0; }, kPatienceSeconds));
  ASSERT_TRUE(pageCaughtUp());
  EXPECT_DOUBLE_EQ(screen_->table->contentOffset().y, 300);
  EXPECT_EQ(toString(screen_->zoom->contentOffset()), toString(before));
  // The rows it scrolled to are there for a person to see.
  EXPECT_TRUE(onBrowser([&] { return person_.findText("Row 10").has_value(); })) << person_.lastFailure();
  ASSERT_TRUE(onBrowser([&, x = x, y = y] { return person_.wheel(x, y, 0, -100); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->table->contentOffset().y < 300; }, kPatienceSeconds));
  EXPECT_DOUBLE_EQ(screen_->table->contentOffset().y, 200);
}

TEST_F(PersonBrowserTest, EnterInATextFieldIsTheKeyboardsReturnKey) {
  screen_->field->setText("Por");
  ASSERT_TRUE(onBrowser([&] { return person_.clickText("Por"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->field->isEditing(); }, kPatienceSeconds));
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(onBrowser([&] {
    return browser().waitUntil("document.activeElement && document.activeElement.classList.contains('keys')",
                               patience());
  })) << browser().lastFailure();
  ASSERT_TRUE(onBrowser([&] { return person_.type("ch"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->field->text() == "Porch"; }, kPatienceSeconds))
      << screen_->field->text();
  ASSERT_TRUE(onBrowser([&] { return person_.pressEnter(); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return !screen_->field->isEditing(); }, kPatienceSeconds));
  const std::vector<std::string> tail(screen_->calls.end() - 3, screen_->calls.end());
  EXPECT_EQ(tail, (std::vector<std::string>{"should-return", "should-end", "did-end 'Porch'"}));
}

// An Alt-drag that starts on the small zoomable picture, far from the
// screen's centre, pinches it there.
TEST_F(PersonBrowserTest, AnAltDragPinchesAboutWhereItStarted) {
  using Mouse = platform::BrowserClient::MousePhase;
  const auto [x, y] = pageCentre(*screen_->zoom);
  ASSERT_TRUE(onBrowser([&, x = x, y = y] {
    bool ok = browser().mouse(Mouse::kMoved, x, y, BrowserClient::kAlt) &&
              browser().mouse(Mouse::kPressed, x, y, BrowserClient::kAlt);
    for (int i = 1; i <= 8 && ok; ++i) ok = browser().mouse(Mouse::kMoved, x + 4.0 * i, y, BrowserClient::kAlt);
    return ok && browser().mouse(Mouse::kReleased, x + 32, y, BrowserClient::kAlt);
  })) << browser().lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->zoom->zoomScale() > 1.5; }, kPatienceSeconds))
      << "zoom " << screen_->zoom->zoomScale();
  EXPECT_EQ(screen_->count(), 0);
}

// A window too small for the device at its size: the device shrinks to fit
// with the chrome beside it, in both orientations, and a person reaches
// the controls at its bottom edge; the wheel moves by device points.
TEST_F(TabletPersonBrowserTest, TheTabletFitsASmallWindowInBothOrientations) {
  ASSERT_TRUE(resize(1000, 617));
  ASSERT_TRUE(deviceFits());
  EXPECT_LT(pageScale(), 1);
  const char* turns[] = {nullptr, "Turn left"};
  for (const char* turn : turns) {
    SCOPED_TRACE(turn ? turn : "portrait");
    if (turn) {
      ASSERT_TRUE(onBrowser([&] { return person_.clickName(turn, "button"); })) << person_.lastFailure();
      ASSERT_TRUE(loop_->runUntil([&] { return window_->orientation() == InterfaceOrientation::LandscapeLeft; },
                                  kPatienceSeconds));
      ASSERT_TRUE(pageCaughtUp());
      ASSERT_TRUE(deviceFits());
    }
    ASSERT_TRUE(onBrowser([&] { return person_.clickText("Alert"); })) << person_.lastFailure();
    ASSERT_TRUE(loop_->runUntil([&] { return AlertPresentation::visible() != nullptr; }, kPatienceSeconds));
    ASSERT_TRUE(onBrowser([&] { return person_.clickText("OK"); })) << person_.lastFailure();
    ASSERT_TRUE(loop_->runUntil([&] { return AlertPresentation::visible() == nullptr; }, kPatienceSeconds));

    screen_->table->setContentOffset(Point{0, 0});
    ASSERT_TRUE(pageCaughtUp());
    const double scale = pageScale();
    const auto [x, y] = pageCentre(*screen_->table);
    ASSERT_TRUE(onBrowser([&, x = x, y = y] { return person_.wheel(x, y, 0, 120); })) << person_.lastFailure();
    ASSERT_TRUE(loop_->runUntil([&] { return screen_->table->contentOffset().y > 0; }, kPatienceSeconds));
    EXPECT_NEAR(screen_->table->contentOffset().y, 120 / scale, 0.5);
  }
}

TEST_F(PersonBrowserTest, ThePhoneFitsAWindowShorterThanItInBothOrientations) {
  ASSERT_TRUE(resize(560, 300));
  ASSERT_TRUE(deviceFits());
  EXPECT_LT(pageScale(), 1);
  ASSERT_TRUE(onBrowser([&] { return person_.clickText("Alert"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return AlertPresentation::visible() != nullptr; }, kPatienceSeconds));
  ASSERT_TRUE(onBrowser([&] { return person_.clickText("OK"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return AlertPresentation::visible() == nullptr; }, kPatienceSeconds));
  ASSERT_TRUE(onBrowser([&] { return person_.clickName("Turn right", "button"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return window_->orientation() == InterfaceOrientation::LandscapeRight; },
                              kPatienceSeconds));
  ASSERT_TRUE(pageCaughtUp());
  ASSERT_TRUE(deviceFits());
  ASSERT_TRUE(onBrowser([&] { return person_.clickText("Count 0"); })) << person_.lastFailure();
  ASSERT_TRUE(loop_->runUntil([&] { return screen_->count() == 1; }, kPatienceSeconds));
}

}  // namespace
}  // namespace platform::renderer
