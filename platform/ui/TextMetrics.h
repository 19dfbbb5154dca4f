#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "platform/ui/Font.h"
#include "platform/ui/Geometry.h"
#include "platform/ui/TrueTypeFace.h"

namespace platform {

// How much room text takes in the system font: advances summed without
// kerning, lines as tall as the face's ascender to descender plus line gap.
// The renderer draws with the same files (regularFontPath, boldFontPath),
// so text fits where the views measured it.
//
// Without a readable font file (the fonts-dejavu-core package missing) a
// face falls back to half an em per character and 1.2 em per line, and
// hasFaces() says so.
class TextMetrics {
 public:
  // The process's metrics from the installed DejaVu Sans files, read once.
  static const TextMetrics& shared();
  static const char* regularFontPath();
  static const char* boldFontPath();

  TextMetrics(std::optional<TrueTypeFace> regular, std::optional<TrueTypeFace> bold);

  bool hasFaces() const { return regular_.face && bold_.face; }

  // Width of one line of UTF-8 text (line breaks count as nothing).
  double width(const std::string& text, const Font& font) const;
  double lineHeight(const Font& font) const;
  double ascender(const Font& font) const;

  // The text broken into lines no wider than maxWidth (at spaces, or inside
  // a word longer than a line), at most maxLines of them (0: no limit);
  // explicit line breaks always break. maxWidth <= 0 means no limit.
  std::vector<std::string> lines(const std::string& text, const Font& font, double maxWidth, int maxLines) const;
  // Whole points holding those lines (the widest, and their heights).
  Size size(const std::string& text, const Font& font, double maxWidth, int maxLines) const;

 private:
  struct Face {
    std::optional<TrueTypeFace> face;
    std::array<int, 128> ascii{};  // advances of ASCII characters, looked up once
  };
  const Face& faceFor(const Font& font) const { return font.bold ? bold_ : regular_; }
  double unitsOf(const Face& face, uint32_t codePoint) const;
  static void prepare(Face& face);

  Face regular_;
  Face bold_;
};

}  // namespace platform
