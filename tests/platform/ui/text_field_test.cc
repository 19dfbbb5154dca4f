/*
 * Checks when a text field starts and stops editing, what it asks its delegate, which control
 * events it sends and what text it shows. The fixture places one field with a recording delegate
 * in a window. Tests start editing with a tap fed through TouchInput or by calling
 * becomeFirstResponder, then compare the delegate's log with the field's state and the window's
 * first responder.
 */
#include "platform/ui/TextField.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/TouchInput.h"
#include "platform/ui/Window.h"

namespace platform {
namespace text_field_test {
namespace {

// Writes each delegate call into `calls` and vetoes what it is told to.
struct RecordingDelegate : TextFieldDelegate {
  std::vector<std::string> calls;
  bool allowBegin = true;
  bool allowEnd = true;
  bool allowReturn = true;
  bool allowDigits = true;

  // The comma operator logs the call before giving the verdict, so a vetoed question still appears
  // in `calls`.
  bool textFieldShouldBeginEditing(TextField&) override { return note("should-begin"), allowBegin; }
  void textFieldDidBeginEditing(TextField&) override { note("did-begin"); }
  bool textFieldShouldEndEditing(TextField&) override { return note("should-end"), allowEnd; }
  void textFieldDidEndEditing(TextField&) override { note("did-end"); }
  bool textFieldShouldChange(TextField&, std::size_t location, std::size_t length,
                             const std::string& replacement) override {
    note("change " + std::to_string(location) + "+" + std::to_string(length) + " '" + replacement + "'");
    // With allowDigits off, one digit anywhere in the replacement refuses the whole change.
    return allowDigits || replacement.find_first_of("0123456789") == std::string::npos;
  }
  bool textFieldShouldReturn(TextField&) override { return note("should-return"), allowReturn; }
  void note(const std::string& call) { calls.push_back(call); }
};

class TextFieldTest : public ::testing::Test {
 protected:
  std::shared_ptr<Window> window_ = std::make_shared<Window>(Rect(0, 0, 320, 480));
  // Built from window_, so it must be declared after it: members are initialised in declaration
  // order.
  TouchInput input_{window_};
  std::shared_ptr<RecordingDelegate> delegate_ = std::make_shared<RecordingDelegate>();
  std::shared_ptr<TextField> field_ = std::make_shared<TextField>(Rect(20, 100, 280, 31));
  double time_ = 0;

  void SetUp() override {
    window_->addSubview(field_);
    field_->setDelegate(delegate_);
  }
  // Moves the clock on with each tap: the first goes down at 1 and lifts at 1.05, the second goes
  // down at 2.05.
  void tap(Point p) {
    input_.feed({0, p, TouchPhase::Began, time_ += 1});
    input_.feed({0, p, TouchPhase::Ended, time_ += 0.05});
  }
};

TEST_F(TextFieldTest, TapBeginsEditingAndTypingAsksTheDelegate) {
  std::vector<std::string> events;
  field_->addAction(ControlEventEditingDidBegin, [&] { events.push_back("begin"); });
  field_->addAction(ControlEventEditingChanged, [&] { events.push_back("changed"); });
  delegate_->allowDigits = false;
  EXPECT_FALSE(field_->insertText("x"));  // not editing yet
  tap({30, 110});
  EXPECT_TRUE(field_->isEditing());
  EXPECT_TRUE(field_->isFirstResponder());
  EXPECT_TRUE(field_->insertText("ab"));
  EXPECT_FALSE(field_->insertText("7"));
  EXPECT_TRUE(field_->insertText("é"));
  EXPECT_TRUE(field_->deleteBackward());  // the whole two-byte character
  EXPECT_EQ(field_->text(), "ab");
  // Locations and lengths count bytes. After "ab" the "é" goes in at 2, and deleting it asks to
  // replace the two bytes at 2 with nothing. The "x" typed before editing never reaches the
  // delegate.
  EXPECT_EQ(delegate_->calls, (std::vector<std::string>{"should-begin", "did-begin", "change 0+0 'ab'",
                                                         "change 2+0 '7'", "change 2+0 'é'", "change 2+2 ''"}));
  // The three changes are "ab", "é" and the deletion; the vetoed "7" sends no event.
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "changed", "changed", "changed"}));
}

TEST_F(TextFieldTest, DelegateVetoesBeginningAndEnding) {
  delegate_->allowBegin = false;
  tap({30, 110});
  EXPECT_FALSE(field_->isEditing());
  EXPECT_EQ(window_->firstResponder(), nullptr);
  delegate_->allowBegin = true;
  delegate_->allowEnd = false;
  tap({30, 110});
  EXPECT_TRUE(field_->isEditing());
  EXPECT_FALSE(field_->resignFirstResponder());
  EXPECT_TRUE(field_->isEditing());
  // Focus cannot move to another field while this one refuses to end.
  auto other = std::make_shared<TextField>(Rect(20, 200, 280, 31));
  window_->addSubview(other);
  tap({30, 210});
  EXPECT_FALSE(other->isEditing());
  delegate_->allowEnd = true;
  tap({30, 210});
  EXPECT_TRUE(other->isEditing());
  EXPECT_FALSE(field_->isEditing());
  // The second field has no delegate, so the last entry can only come from the first field giving
  // up focus.
  EXPECT_EQ(delegate_->calls.back(), "did-end");
}

TEST_F(TextFieldTest, ReturnEndsEditingWhenAllowedAndListenedFor) {
  struct Case {
    const char* name;
    bool allowReturn;
    bool endOnExitAction;
    bool editingAfter;
  };
  const Case cases[] = {
      {"allowed, action", true, true, false},
      {"allowed, no action", true, false, true},
      {"vetoed", false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto field = std::make_shared<TextField>(Rect(20, 300, 280, 31));
    window_->addSubview(field);
    auto delegate = std::make_shared<RecordingDelegate>();
    delegate->allowReturn = c.allowReturn;
    field->setDelegate(delegate);
    int exits = 0;
    // The listener itself decides the outcome: an allowed return without one leaves the field
    // editing.
    if (c.endOnExitAction) field->addAction(ControlEventEditingDidEndOnExit, [&] { ++exits; });
    ASSERT_TRUE(field->becomeFirstResponder());
    // The result repeats the delegate's answer, not whether editing ended: in the second case it
    // is true while the field still edits.
    EXPECT_EQ(field->pressReturn(), c.allowReturn);
    EXPECT_EQ(field->isEditing(), c.editingAfter);
    EXPECT_EQ(exits, c.allowReturn && c.endOnExitAction ? 1 : 0);
    EXPECT_EQ(delegate->calls.back(), c.editingAfter ? "should-return" : "did-end");
    // Two of the cases leave their field editing; removing it frees the focus for the next one.
    field->removeFromSuperview();
  }
}

TEST_F(TextFieldTest, LeavingTheWindowEndsEditing) {
  ASSERT_TRUE(field_->becomeFirstResponder());
  // Nothing resigns explicitly here; removal alone has to end editing. The fixture's own pointer
  // keeps the field alive for the checks.
  field_->removeFromSuperview();
  EXPECT_FALSE(field_->isEditing());
  EXPECT_EQ(window_->firstResponder(), nullptr);
  EXPECT_EQ(delegate_->calls.back(), "did-end");
}

TEST_F(TextFieldTest, ClearsOnBeginAndHidesSecureText) {
  field_->setText("secret");
  field_->setSecure(true);
  EXPECT_EQ(field_->displayText(), "••••••");
  field_->setClearsOnBeginEditing(true);
  ASSERT_TRUE(field_->becomeFirstResponder());
  // Gaining focus emptied the text, so the placeholder set next is shown, and shown unmasked
  // although the field is still secure.
  EXPECT_EQ(field_->text(), "");
  field_->setPlaceholder("Password");
  EXPECT_EQ(field_->displayText(), "Password");
  // A field outside any window cannot take the focus; a freed delegate
  // leaves the field working.
  delegate_.reset();
  EXPECT_TRUE(field_->insertText("x"));
  TextField loose(Rect(0, 0, 10, 10));
  EXPECT_FALSE(loose.becomeFirstResponder());
}

}  // namespace
}  // namespace text_field_test
}  // namespace platform
