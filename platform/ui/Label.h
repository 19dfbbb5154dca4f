#pragma once

#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/TextAlignment.h"
#include "platform/ui/View.h"

namespace platform {

enum class LineBreakMode { WordWrap, CharacterWrap, Clip, HeadTruncation, TailTruncation, MiddleTruncation };

// Read-only text. Takes no touches unless told (interaction is off for a
// new label). sizeToFit makes it exactly as big as its text in its font:
// one line for a single-line label, else wrapped to its present width.
class Label : public View {
 public:
  explicit Label(const Rect& frame = Rect());

  std::string kind() const override { return "Label"; }

  const std::string& text() const { return text_; }
  void setText(const std::string& text);
  Font font() const { return font_; }
  void setFont(const Font& font);
  Color textColor() const { return textColor_; }
  void setTextColor(const Color& color);
  Color highlightedTextColor() const { return highlightedTextColor_; }
  void setHighlightedTextColor(const Color& color);
  bool isHighlighted() const { return highlighted_; }
  void setHighlighted(bool highlighted);
  TextAlignment textAlignment() const { return alignment_; }
  void setTextAlignment(TextAlignment alignment);
  // 1 by default; 0 means as many as the text needs.
  int numberOfLines() const { return lines_; }
  void setNumberOfLines(int lines);
  LineBreakMode lineBreakMode() const { return lineBreak_; }
  void setLineBreakMode(LineBreakMode mode);

  // The lines as drawn within the present bounds.
  std::vector<std::string> displayLines() const;

  Size sizeThatFits(Size size) const override;
  std::vector<std::pair<std::string, std::string>> properties() const override;

 private:
  std::string text_;
  Font font_ = Font::system(17);
  Color textColor_ = Color::black();
  Color highlightedTextColor_ = Color::white();
  bool highlighted_ = false;
  TextAlignment alignment_ = TextAlignment::Left;
  int lines_ = 1;
  LineBreakMode lineBreak_ = LineBreakMode::TailTruncation;
};

}  // namespace platform
