/*
 * Checks that a view may add subviews inside its own constructor, and that the links from those
 * parts back to it work afterwards. Each test builds a Panel, hangs it in the fixture's window and
 * asks its button and label for superview, window and converted points. Touches go in through the
 * fixture's TouchInput and come out as a button action or as lines in the shared log. The second
 * test takes the same tree apart and checks what a part reports once its parent is gone.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/Button.h"
#include "platform/ui/Label.h"
#include "platform/ui/TouchInput.h"
#include "platform/ui/View.h"
#include "platform/ui/Window.h"

namespace platform {
namespace {

// A widget that makes its parts in its constructor, as custom cells and
// panels do, and logs the touches that reach it.
class Panel : public View {
 public:
  explicit Panel(const Rect& frame, std::shared_ptr<std::vector<std::string>> log)
      : View(frame), log_(std::move(log)) {
    button = std::make_shared<Button>(ButtonType::Custom, Rect(10, 10, 100, 40));
    label = std::make_shared<Label>(Rect(10, 60, 100, 20));
    label->setUserInteractionEnabled(true);  // takes the touch, handles none of it
    // No shared_ptr to the panel exists until its constructor has ended, so the parts must be
    // linked here without one.
    addSubview(button);
    addSubview(label);
  }
  // Neither override calls View's version, so the touch climbs no further than the panel.
  void touchesBegan(const TouchSet&) override { log_->push_back("panel began"); }
  void touchesEnded(const TouchSet&) override { log_->push_back("panel ended"); }

  std::shared_ptr<Button> button;
  std::shared_ptr<Label> label;

 private:
  std::shared_ptr<std::vector<std::string>> log_;
};

class ViewConstructionTest : public ::testing::Test {
 protected:
  std::shared_ptr<std::vector<std::string>> log_ = std::make_shared<std::vector<std::string>>();
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  TouchInput input_{window_};

  void tap(Point p) {
    input_.feed({0, p, TouchPhase::Began, 1});
    input_.feed({0, p, TouchPhase::Ended, 1.1});
  }
};

TEST_F(ViewConstructionTest, PartsMadeInTheConstructorJoinTheTree) {
  auto panel = std::make_shared<Panel>(Rect(20, 100, 200, 100), log_);
  window_->addSubview(panel);
  EXPECT_EQ(panel->button->superview(), panel);
  EXPECT_EQ(panel->label->superview(), panel);
  EXPECT_EQ(panel->button->window(), window_);
  EXPECT_TRUE(panel->button->isDescendantOf(window_.get()));
  EXPECT_EQ(panel->button->nextResponder(), panel);

  // The button's centre, (50, 20) in its own bounds, is (80, 130) on screen.
  const Point centre = panel->button->convertPointTo({50, 20}, nullptr);
  EXPECT_EQ(centre, (Point{80, 130}));
  EXPECT_EQ(panel->button->convertPointFrom(centre, nullptr), (Point{50, 20}));
  // Siblings differ by their origins alone: (10, 60) less (10, 10) is (0, 50).
  EXPECT_EQ(panel->label->convertPointTo({0, 0}, panel->button.get()), (Point{0, 50}));
  EXPECT_EQ(window_->hitTest(centre), panel->button);

  int taps = 0;
  panel->button->addAction(ControlEventTouchUpInside, [&] { ++taps; });
  tap(centre);
  EXPECT_EQ(taps, 1);
  EXPECT_TRUE(log_->empty());

  // The label handles nothing: the touch climbs to the panel.
  tap(panel->label->convertPointTo({50, 10}, nullptr));
  EXPECT_EQ(*log_, (std::vector<std::string>{"panel began", "panel ended"}));
  EXPECT_EQ(taps, 1);
}

TEST_F(ViewConstructionTest, PartsOutlivingOrLeavingThePanelSeeNoSuperview) {
  auto panel = std::make_shared<Panel>(Rect(20, 100, 200, 100), log_);
  window_->addSubview(panel);
  // These copies keep both parts alive after the panel is destroyed.
  auto button = panel->button;
  auto label = panel->label;

  label->removeFromSuperview();
  EXPECT_EQ(label->superview(), nullptr);
  EXPECT_EQ(panel->subviews().size(), 1u);
  EXPECT_EQ(label->window(), nullptr);

  panel->removeFromSuperview();
  EXPECT_EQ(button->window(), nullptr);
  // Only the panel's own link to the window was cut; the button is still its child.
  EXPECT_EQ(button->superview(), panel);
  panel.reset();  // the panel goes; its button lives on here

  EXPECT_EQ(button->superview(), nullptr);
  EXPECT_EQ(button->window(), nullptr);
  EXPECT_EQ(button->nextResponder(), nullptr);
  // Without a superview the button is the top of its tree, so its frame origin (10, 10) is not
  // added.
  EXPECT_EQ(button->convertPointTo({5, 5}, nullptr), (Point{5, 5}));
  button->removeFromSuperview();
  button->setFrame(Rect(0, 0, 10, 10));
  EXPECT_FALSE(button->becomeFirstResponder());
  window_->addSubview(button);
  EXPECT_EQ(button->superview(), window_);
}

}  // namespace
}  // namespace platform
