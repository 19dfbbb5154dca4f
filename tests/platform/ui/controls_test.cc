/*
 * Checks buttons, switches, labels and image views, from touch handling to sizing and drawing
 * geometry. Touch tests put controls in the fixture's window, play finger strokes through the
 * input and compare the names their actions add to a shared event list. Sizing and drawing tests
 * mostly use views on the stack, without a window, and read back frames or slices. A last test,
 * outside the fixture, covers the marks that tell the renderer what has changed.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/ui/picture.h"
#include "platform/ui/Button.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Label.h"
#include "platform/ui/Switch.h"
#include "platform/ui/TextMetrics.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

class ControlsTest : public ::testing::Test {
 protected:
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  TouchInput input_{window_};
  std::vector<std::string> events_;
  double time_ = 0;

  // The name is copied into the action, but the fixture is only pointed to, so a control must not
  // fire after the fixture is gone.
  void log(Control& control, const std::string& name, unsigned events) {
    control.addAction(events, [this, name] { events_.push_back(name); });
  }
  void logButton(Button& button) {
    log(button, "down", ControlEventTouchDown);
    log(button, "up-inside", ControlEventTouchUpInside);
    log(button, "up-outside", ControlEventTouchUpOutside);
    log(button, "exit", ControlEventTouchDragExit);
    log(button, "enter", ControlEventTouchDragEnter);
  }
  // A finger down at the first point, through the others, up at the last.
  void stroke(const std::vector<Point>& points) {
    // The list must not be empty. A single point makes a tap, with began and ended at the same
    // place.
    time_ += 1;
    input_.feed({0, points.front(), TouchPhase::Began, time_});
    for (std::size_t i = 1; i < points.size(); ++i) input_.feed({0, points[i], TouchPhase::Moved, time_ += 0.05});
    input_.feed({0, points.back(), TouchPhase::Ended, time_ += 0.05});
  }
};

TEST_F(ControlsTest, ButtonReportsWhereTheFingerLifts) {
  struct Case {
    const char* name;
    bool enabled;
    std::vector<Point> stroke;
    std::vector<std::string> events;
  };
  // The button covers x 20 to 120 and y 100 to 144, so {30, 120} and {40, 110} are inside and
  // {300, 300} is outside.
  const Case cases[] = {
      {"tap", true, {{30, 120}}, {"down", "up-inside"}},
      {"out and back", true, {{30, 120}, {300, 300}, {40, 110}}, {"down", "exit", "enter", "up-inside"}},
      {"lifted outside", true, {{30, 120}, {300, 300}}, {"down", "exit", "up-outside"}},
      {"disabled", false, {{30, 120}}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    // Fills the window behind the button; a touch that gets past the button would add "behind" to
    // the list.
    auto behind = std::make_shared<Control>(Rect(0, 0, 320, 480));
    log(*behind, "behind", ControlEventTouchDown);
    window_->addSubview(behind);
    auto button = std::make_shared<Button>(ButtonType::RoundedRect, Rect(20, 100, 100, 44));
    button->setEnabled(c.enabled);
    logButton(*button);
    window_->addSubview(button);
    stroke(c.stroke);
    EXPECT_EQ(events_, c.events);  // a disabled button also keeps the tap from what is behind it
    EXPECT_FALSE(button->isHighlighted());
    button->removeFromSuperview();
    behind->removeFromSuperview();
  }
}

TEST_F(ControlsTest, ButtonUnderAnOverlayIsTappedOnlyThroughAnInteractionOffOne) {
  for (bool interaction : {false, true}) {
    SCOPED_TRACE(interaction);
    events_.clear();
    auto button = std::make_shared<Button>(ButtonType::Custom, Rect(20, 100, 100, 44));
    logButton(*button);
    window_->addSubview(button);
    // Added after the button and as large as the window, so it lies on top of the touched point.
    // With interaction off the touch search passes over it and reaches the button.
    auto overlay = std::make_shared<View>(Rect(0, 0, 320, 480));
    overlay->setUserInteractionEnabled(interaction);
    window_->addSubview(overlay);
    stroke({{30, 120}});
    const std::vector<std::string> expected =
        interaction ? std::vector<std::string>{} : std::vector<std::string>{"down", "up-inside"};
    EXPECT_EQ(events_, expected);
    overlay->removeFromSuperview();
    button->removeFromSuperview();
  }
}

TEST_F(ControlsTest, ButtonShowsTheStatesOwnTitleOrTheNormalOne) {
  Button button(ButtonType::Custom, Rect(0, 0, 100, 44));
  button.setTitle("Go");
  button.setTitle("Going", ControlStateHighlighted);
  EXPECT_EQ(button.currentTitle(), "Go");
  button.setHighlighted(true);
  // The highlighted state has a title of its own; the disabled state below has none and falls back
  // to the normal one.
  EXPECT_EQ(button.currentTitle(), "Going");
  button.setHighlighted(false);
  button.setEnabled(false);
  EXPECT_EQ(button.state(), unsigned(ControlStateDisabled));
  EXPECT_EQ(button.currentTitle(), "Go");
  // A button on the stack (no one holds it shared) still runs its actions.
  int taps = 0;
  button.addAction(ControlEventTouchUpInside, [&] { ++taps; });
  button.sendActions(ControlEventTouchUpInside);
  EXPECT_EQ(taps, 1);
  button.setImage(picture(20, 30));
  button.sizeToFit();
  // "Go" in bold 18 beside a 20-point image.
  const double title = std::ceil(TextMetrics::shared().width("Go", Font::boldSystem(18)));
  // The widths add up, with the title rounded up to a whole point, while the height is that of the
  // taller part, here the 30-point image.
  EXPECT_EQ(button.frame().size, (Size{title + 20, 30}));
}

TEST_F(ControlsTest, SwitchFlipsOnATapOnly) {
  auto toggle = std::make_shared<Switch>(Point{100, 100});
  // Only the origin is given; the switch brings its own 79 x 27 size.
  EXPECT_EQ(toggle->frame(), Rect(100, 100, 79, 27));
  window_->addSubview(toggle);
  log(*toggle, "changed", ControlEventValueChanged);
  bool seenOn = false;
  toggle->addAction(ControlEventValueChanged, [&] { seenOn = toggle->isOn(); });
  stroke({{110, 110}});
  EXPECT_TRUE(toggle->isOn());
  EXPECT_TRUE(seenOn);  // the value had changed when the action ran
  stroke({{110, 110}, {300, 400}});  // dragged off: no flip
  EXPECT_TRUE(toggle->isOn());
  // Setting the value from code sends no event, so the two entries expected at the end come from
  // the two taps.
  toggle->setOn(false);
  stroke({{110, 110}});
  EXPECT_TRUE(toggle->isOn());
  EXPECT_EQ(events_, (std::vector<std::string>{"changed", "changed"}));
}

TEST_F(ControlsTest, LabelSizeToFitMeasuresItsTextInItsFont) {
  // The widths below belong to a real font; without one loaded the numbers would mean nothing, so
  // the test stops here.
  ASSERT_TRUE(TextMetrics::shared().hasFaces());
  struct Case {
    std::string text;
    Font font;
    // 0 sets no limit, so the text wraps within the current width: in 60 points it takes two lines
    // of 19.8, and 39.6 rounds up to 40.
    int lines;
    double width;  // before sizeToFit
    Size fitted;
  };
  // DejaVu Sans: "Hello, World" advances 12482 units regular, 14249 bold
  // (of 2048 per em); a line is 2384 units high.
  const Case cases[] = {
      {"Hello, World", Font::system(17), 1, 10, {104, 20}},            // 103.6 x 19.8
      {"Hello, World", Font::boldSystem(17), 1, 10, {119, 20}},        // 118.3
      {"Hello, World", Font::system(20.48), 1, 0, {125, 24}},          // 124.82 x 23.84
      {"Hello, World", Font::system(17), 0, 60, {50, 40}},             // "Hello," over "World" (49.7)
      {"Hello, World", Font::system(17), 1, 60, {104, 20}},            // one line ignores the width
      {"", Font::system(17), 1, 50, {0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + toString(c.font) + " lines " + std::to_string(c.lines));
    Label label(Rect(5, 6, c.width, 30));
    label.setText(c.text);
    label.setFont(c.font);
    label.setNumberOfLines(c.lines);
    label.sizeToFit();
    // Only the size changes, rounded up to whole points; the origin stays at {5, 6}. An empty text
    // gives no size at all, not even the height of a line.
    EXPECT_EQ(label.frame(), Rect(Point{5, 6}, c.fitted));
  }
}

TEST_F(ControlsTest, ImageViewPlacesThePictureByContentMode) {
  struct Case {
    ContentMode mode;
    Rect drawn;  // a 200 x 100 picture in a 100 x 100 view
  };
  // AspectFit scales by the smaller ratio, 100 / 200 = 0.5, giving 100 x 50 with (100 - 50) / 2 =
  // 25 above. AspectFill takes the larger ratio, 1, so the 200-point width hangs over by 50 on
  // each side, the same as Center here.
  const Case cases[] = {
      {ContentMode::ScaleToFill, Rect(0, 0, 100, 100)},
      {ContentMode::AspectFit, Rect(0, 25, 100, 50)},
      {ContentMode::AspectFill, Rect(-50, 0, 200, 100)},
      {ContentMode::Center, Rect(-50, 0, 200, 100)},
      {ContentMode::TopLeft, Rect(0, 0, 200, 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(toString(c.mode));
    ImageView view(Rect(10, 10, 100, 100));
    view.setImage(picture(200, 100));
    view.setContentMode(c.mode);
    // The rectangle is relative to the view itself, so the view's own origin of {10, 10} does not
    // show in it.
    EXPECT_EQ(view.imageRect(), c.drawn);
    // Without cap insets the picture is drawn in one piece.
    ASSERT_EQ(view.slices().size(), 1u);
  }
  // Built from a picture alone, the view takes the picture's size; it also ignores touches unless
  // told otherwise.
  ImageView fitted(picture(30, 40));
  EXPECT_EQ(fitted.frame(), Rect(0, 0, 30, 40));
  EXPECT_FALSE(fitted.isUserInteractionEnabled());
}

TEST_F(ControlsTest, StretchedImageKeepsItsCaps) {
  // A 30 x 30 bubble with 10-point caps stretched to 100 x 50.
  ImageView view(Rect(0, 0, 100, 50));
  view.setImage(picture(30, 30));
  view.setCapInsets({10, 10, 10, 10});
  const auto slices = view.slices();
  // Three rows of three, left to right and top to bottom: 0 is the top left corner, 4 the middle,
  // 8 the bottom right corner.
  ASSERT_EQ(slices.size(), 9u);
  EXPECT_EQ(slices[0].source, Rect(0, 0, 10, 10));
  EXPECT_EQ(slices[0].destination, Rect(0, 0, 10, 10));
  EXPECT_EQ(slices[4].source, Rect(10, 10, 10, 10));
  // The middle takes what the caps leave: 100 - 20 = 80 wide and 50 - 20 = 30 high.
  EXPECT_EQ(slices[4].destination, Rect(10, 10, 80, 30));
  EXPECT_EQ(slices[8].destination, Rect(90, 40, 10, 10));
  // Narrower than both caps: the caps shrink, the middle column goes.
  view.setFrame(Rect(0, 0, 10, 50));
  const auto narrow = view.slices();
  // Two 10-point caps share 10 points, so each gets 5 and nothing is left between them. Two
  // columns of three rows remain, and index 1 is now the top right corner.
  ASSERT_EQ(narrow.size(), 6u);
  EXPECT_EQ(narrow[0].destination, Rect(0, 0, 5, 10));
  EXPECT_EQ(narrow[1].destination, Rect(5, 0, 5, 10));
}

}  // namespace
}  // namespace platform

namespace platform {
namespace {

// The renderer redraws from the change marks: each visible change raises
// its mark, a set to the same value raises none.
TEST(ChangeMarks, EachChangeRaisesItsMark) {
  struct Case {
    const char* name;
    void (*change)(Label&);
    // The full set of marks expected: the comparison is exact, so an extra mark fails too.
    unsigned mark;
  };
  const Case cases[] = {
      {"frame", [](Label& l) { l.setFrame(Rect(1, 2, 3, 4)); }, ViewChangeGeometry},
      {"scroll", [](Label& l) { l.setBounds(Rect(0, 5, 100, 20)); }, ViewChangeGeometry},
      {"turn", [](Label& l) { l.setTransform(AffineTransform::rotation(1)); }, ViewChangeGeometry},
      {"alpha", [](Label& l) { l.setAlpha(0.5); }, ViewChangeAppearance},
      {"hidden", [](Label& l) { l.setHidden(true); }, ViewChangeAppearance},
      {"background", [](Label& l) { l.setBackgroundColor(Color::red()); }, ViewChangeAppearance},
      {"text", [](Label& l) { l.setText("new"); }, ViewChangeContent},
      {"font", [](Label& l) { l.setFont(Font::boldSystem(12)); }, ViewChangeContent},
      {"subview", [](Label& l) { l.addSubview(std::make_shared<View>()); }, ViewChangeHierarchy},
      {"same text", [](Label& l) { l.setText("old"); }, ViewChangeNone},
      {"same frame", [](Label& l) { l.setFrame(Rect(0, 0, 100, 20)); }, ViewChangeNone},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto label = std::make_shared<Label>(Rect(0, 0, 100, 20));
    label->setText("old");
    // Taking the marks also clears them, so those raised by building the label and setting its
    // first text do not mix with the change under test.
    label->takeChanges();
    c.change(*label);
    EXPECT_EQ(label->takeChanges(), c.mark);
  }
}

}  // namespace
}  // namespace platform
