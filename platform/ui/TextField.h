#pragma once

#include <memory>
#include <string>

#include "platform/ui/Control.h"
#include "platform/ui/Font.h"
#include "platform/ui/TextAlignment.h"

namespace platform {

class TextField;

enum class ReturnKeyType { Default, Go, Next, Done, Search, Send, Join };
enum class KeyboardType { Default, NumbersAndPunctuation, NumberPad, PhonePad, Email, Url, Decimal };
enum class TextBorderStyle { None, Line, Bezel, RoundedRect };

// A text field's delegate; each "should" may veto. The defaults allow all.
class TextFieldDelegate {
 public:
  virtual ~TextFieldDelegate() = default;
  virtual bool textFieldShouldBeginEditing(TextField&) { return true; }
  virtual void textFieldDidBeginEditing(TextField&) {}
  virtual bool textFieldShouldEndEditing(TextField&) { return true; }
  virtual void textFieldDidEndEditing(TextField&) {}
  // The text from byte `location`, `length` bytes long, is about to become
  // `replacement`.
  virtual bool textFieldShouldChange(TextField&, std::size_t /*location*/, std::size_t /*length*/,
                                     const std::string& /*replacement*/) {
    return true;
  }
  virtual bool textFieldShouldClear(TextField&) { return true; }
  virtual bool textFieldShouldReturn(TextField&) { return true; }
};

// One line of editable text. A tap makes it first responder (editing);
// the keyboard (the test driver or the renderer) then types through
// insertText, deleteBackward and pressReturn, which do nothing while the
// field is not editing.
//
// Beginning to edit asks the delegate, clears the text when
// clearsOnBeginEditing (unless the delegate refuses the clear), tells the
// delegate and sends editing-did-begin. Every keyboard change asks
// should-change first and sends editing-changed after. Return asks
// should-return; when allowed it sends editing-did-end-on-exit, and a field
// with an action for that event stops editing. Ending asks the delegate,
// then tells it and sends editing-did-end. The delegate is held weakly.
class TextField : public Control {
 public:
  explicit TextField(const Rect& frame = Rect());

  std::string kind() const override { return "TextField"; }

  const std::string& text() const { return text_; }
  // From code: no delegate question, no event.
  void setText(const std::string& text);
  const std::string& placeholder() const { return placeholder_; }
  void setPlaceholder(const std::string& placeholder);
  // What is drawn: the text (bullets when secure) or the placeholder.
  std::string displayText() const;

  bool isSecure() const { return secure_; }
  void setSecure(bool secure);
  bool clearsOnBeginEditing() const { return clearsOnBeginEditing_; }
  void setClearsOnBeginEditing(bool clears) { clearsOnBeginEditing_ = clears; }
  ReturnKeyType returnKeyType() const { return returnKey_; }
  void setReturnKeyType(ReturnKeyType type) { returnKey_ = type; }
  KeyboardType keyboardType() const { return keyboard_; }
  void setKeyboardType(KeyboardType type) { keyboard_ = type; }
  TextBorderStyle borderStyle() const { return border_; }
  void setBorderStyle(TextBorderStyle style);
  Font font() const { return font_; }
  void setFont(const Font& font);
  Color textColor() const { return textColor_; }
  void setTextColor(const Color& color);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);

  void setDelegate(std::weak_ptr<TextFieldDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<TextFieldDelegate> delegate() const { return delegate_.lock(); }

  bool isEditing() const { return editing_; }

  // Keyboard. False when nothing happened (not editing, or vetoed).
  bool insertText(const std::string& text);
  bool deleteBackward();
  bool pressReturn();

  bool canBecomeFirstResponder() const override { return isEnabled(); }
  bool becomeFirstResponder() override;
  bool resignFirstResponder() override;

  std::vector<std::pair<std::string, std::string>> properties() const override;

 protected:
  void didTapInside() override;

 private:
  bool change(std::size_t location, std::size_t length, const std::string& replacement);

  std::string text_;
  std::string placeholder_;
  bool secure_ = false;
  bool clearsOnBeginEditing_ = false;
  ReturnKeyType returnKey_ = ReturnKeyType::Default;
  KeyboardType keyboard_ = KeyboardType::Default;
  TextBorderStyle border_ = TextBorderStyle::None;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  TextAlignment alignment_ = TextAlignment::Left;
  std::weak_ptr<TextFieldDelegate> delegate_;
  bool editing_ = false;
};

}  // namespace platform
