/*
 * Stores a label's text and style and leaves measuring and line breaking to the shared
 * TextMetrics. Setters skip equal values and otherwise only mark the content changed: the frame
 * stays as it is until sizeToFit or the owner resizes the label.
 */
#include "platform/ui/Label.h"

#include "platform/ui/TextMetrics.h"

namespace platform {

const char* toString(TextAlignment alignment) {
  switch (alignment) {
    case TextAlignment::Left: return "left";
    case TextAlignment::Center: return "center";
    case TextAlignment::Right: return "right";
  }
  return "?";
}

Label::Label(const Rect& frame) : View(frame) { setUserInteractionEnabled(false); }

void Label::setText(const std::string& text) {
  if (text == text_) return;
  text_ = text;
  markChanged(ViewChangeContent);
}

void Label::setFont(const Font& font) {
  if (font == font_) return;
  font_ = font;
  markChanged(ViewChangeContent);
}

void Label::setTextColor(const Color& color) {
  if (color == textColor_) return;
  textColor_ = color;
  markChanged(ViewChangeContent);
}

void Label::setHighlightedTextColor(const Color& color) {
  if (color == highlightedTextColor_) return;
  highlightedTextColor_ = color;
  markChanged(ViewChangeContent);
}

void Label::setHighlighted(bool highlighted) {
  if (highlighted == highlighted_) return;
  highlighted_ = highlighted;
  markChanged(ViewChangeContent);
}

void Label::setTextAlignment(TextAlignment alignment) {
  if (alignment == alignment_) return;
  alignment_ = alignment;
  markChanged(ViewChangeContent);
}

// Negative counts are stored as 0, so going from 0 to -3 changes nothing and marks nothing.
void Label::setNumberOfLines(int lines) {
  lines = lines < 0 ? 0 : lines;
  if (lines == lines_) return;
  lines_ = lines;
  markChanged(ViewChangeContent);
}

void Label::setLineBreakMode(LineBreakMode mode) {
  if (mode == lineBreak_) return;
  lineBreak_ = mode;
  markChanged(ViewChangeContent);
}

// A single-line label returns its text whole, even when wider than the bounds; an empty text still
// gives one empty line.
std::vector<std::string> Label::displayLines() const {
  if (lines_ == 1) return {text_};
  return TextMetrics::shared().lines(text_, font_, bounds().size.width, lines_);
}

// Empty text takes no room, not even a line's height. A single-line label passes width 0 instead
// of the offered one, so its size doesn't depend on the room available.
Size Label::sizeThatFits(Size size) const {
  if (text_.empty()) return {0, 0};
  return TextMetrics::shared().size(text_, font_, lines_ == 1 ? 0 : size.width, lines_);
}

// Color, alignment and line count are listed only where they differ from a new label's defaults.
std::vector<std::pair<std::string, std::string>> Label::properties() const {
  auto out = View::properties();
  out.emplace_back("text", text_);
  out.emplace_back("font", toString(font_));
  if (textColor_ != Color::black()) out.emplace_back("color", toString(textColor_));
  if (alignment_ != TextAlignment::Left) out.emplace_back("align", toString(alignment_));
  if (lines_ != 1) out.emplace_back("lines", std::to_string(lines_));
  return out;
}

}  // namespace platform
