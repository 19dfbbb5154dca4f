/*
 * Appearance setters store a value and mark the content changed, while editing runs through first
 * responder status, with editing_ as the shared state. Keyboard input funnels into one private
 * method that asks the delegate, edits the bytes and sends the event. The delegate is locked
 * afresh for each call, since a callback may replace or release it.
 */
#include "platform/ui/TextField.h"

#include "platform/Utf8.h"
#include "platform/ui/Window.h"

namespace platform {

TextField::TextField(const Rect& frame) : Control(frame) {}

void TextField::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  markChanged(ViewChangeContent);
}

void TextField::setPlaceholder(const std::string& placeholder) {
  placeholder_ = placeholder;
  markChanged(ViewChangeContent);
}

std::string TextField::displayText() const {
  if (text_.empty()) return placeholder_;
  if (!secure_) return text_;
  std::string bullets;
  // One bullet per code point, not per byte: a two-byte "é" gives one.
  for (std::size_t at = 0; at < text_.size();) {
    nextCodePoint(text_, &at);
    appendUtf8(0x2022, &bullets);
  }
  return bullets;
}

void TextField::setSecure(bool secure) {
  secure_ = secure;
  markChanged(ViewChangeContent);
}

void TextField::setBorderStyle(TextBorderStyle style) {
  border_ = style;
  markChanged(ViewChangeContent);
}

void TextField::setFont(const Font& font) {
  font_ = font;
  markChanged(ViewChangeContent);
}

void TextField::setTextColor(const Color& color) {
  textColor_ = color;
  markChanged(ViewChangeContent);
}

void TextField::setTextAlignment(TextAlignment alignment) {
  alignment_ = alignment;
  markChanged(ViewChangeContent);
}

void TextField::didTapInside() {
  if (!editing_) becomeFirstResponder();
}

bool TextField::becomeFirstResponder() {
  if (editing_) return true;
  if (!canBecomeFirstResponder() || !window()) return false;
  // Holds a shared reference so that the field outlives delegate calls and actions that drop its
  // last owner.
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock(); d && !d->textFieldShouldBeginEditing(*this)) return false;
  if (!Control::becomeFirstResponder()) return false;
  editing_ = true;
  // Clearing comes before the did-begin notices, so their receivers see the emptied text. It goes
  // through setText, so should-change is not asked.
  if (clearsOnBeginEditing_ && !text_.empty()) {
    auto d = delegate_.lock();
    if (!d || d->textFieldShouldClear(*this)) setText("");
  }
  markChanged(ViewChangeContent);
  if (auto d = delegate_.lock()) d->textFieldDidBeginEditing(*this);
  sendActions(ControlEventEditingDidBegin);
  return true;
}

bool TextField::resignFirstResponder() {
  // Without an editing session the base class decides alone, with no delegate question or event.
  if (!editing_) return Control::resignFirstResponder();
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock(); d && !d->textFieldShouldEndEditing(*this)) return false;
  if (!Control::resignFirstResponder()) return false;
  editing_ = false;
  markChanged(ViewChangeContent);
  if (auto d = delegate_.lock()) d->textFieldDidEndEditing(*this);
  sendActions(ControlEventEditingDidEnd);
  return true;
}

bool TextField::change(std::size_t location, std::size_t length, const std::string& replacement) {
  if (!editing_) return false;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock(); d && !d->textFieldShouldChange(*this, location, length, replacement)) return false;
  // Checked after the delegate call, which may have shortened the text; replace throws when the
  // start lies past the end. An overlong `length` is cut at the end.
  if (location > text_.size()) return false;
  text_.replace(location, length, replacement);
  markChanged(ViewChangeContent);
  sendActions(ControlEventEditingChanged);
  return true;
}

bool TextField::insertText(const std::string& text) { return change(text_.size(), 0, text); }

bool TextField::deleteBackward() {
  if (text_.empty()) return false;
  // Back to the start of the last character.
  std::size_t last = text_.size() - 1;
  while (last > 0 && (static_cast<unsigned char>(text_[last]) & 0xC0) == 0x80) --last;
  // For "aé", bytes 61 C3 A9, `last` moves from 2 to 1 and both bytes of the "é" go.
  return change(last, text_.size() - last, "");
}

bool TextField::pressReturn() {
  if (!editing_) return false;
  auto keep = weak_from_this().lock();
  if (auto d = delegate_.lock(); d && !d->textFieldShouldReturn(*this)) return false;
  sendActions(ControlEventEditingDidEndOnExit);
  // An action may already have ended editing, so the flag is read again. A delegate refusing to
  // end editing leaves the field active, yet the key press still counts as handled.
  if (editing_ && hasActions(ControlEventEditingDidEndOnExit)) resignFirstResponder();
  return true;
}

std::vector<std::pair<std::string, std::string>> TextField::properties() const {
  auto out = Control::properties();
  // Goes through displayText, so a secure field reports bullets instead of its text.
  if (!text_.empty()) out.emplace_back("text", displayText());
  if (text_.empty() && !placeholder_.empty()) out.emplace_back("placeholder", placeholder_);
  if (secure_) out.emplace_back("secure", "yes");
  if (editing_) out.emplace_back("editing", "yes");
  return out;
}

}  // namespace platform
