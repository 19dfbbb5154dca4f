/*
 * Turns text and a font into widths, line breaks and sizes by summing glyph advances. The
 * constructor stores a regular and a bold face and fills each one's ASCII table, after which the
 * measuring methods merely read, so one shared instance can serve every caller. Sums stay in font
 * units and are scaled by point size over units per em at the end. lines() wraps by calling
 * width() on growing candidates, and size() measures the lines that lines() returns.
 */
#include "platform/ui/TextMetrics.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/Utf8.h"

namespace platform {

namespace {

constexpr double kFallbackUnitsPerEm = 1000;

}  // namespace

bool operator==(const Font& a, const Font& b) { return a.size == b.size && a.bold == b.bold; }
bool operator!=(const Font& a, const Font& b) { return !(a == b); }

// Borrows Point's number formatting: keeps what lies between the first character and the first
// comma, so it depends on that text form.
std::string toString(const Font& font) {
  std::string s = toString(Point{font.size, 0});
  s = s.substr(1, s.find(',') - 1);
  return font.bold ? "bold " + s : s;
}

const char* TextMetrics::regularFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"; }
const char* TextMetrics::boldFontPath() { return "/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"; }

const TextMetrics& TextMetrics::shared() {
  // A function-local static is built on the first call and once even when threads race. A file
  // that does not load leaves its face empty, and the fallback numbers apply.
  static const TextMetrics metrics(TrueTypeFace::load(regularFontPath()), TrueTypeFace::load(boldFontPath()));
  return metrics;
}

TextMetrics::TextMetrics(std::optional<TrueTypeFace> regular, std::optional<TrueTypeFace> bold) {
  regular_.face = std::move(regular);
  bold_.face = std::move(bold);
  prepare(regular_);
  prepare(bold_);
}

// Must run after the face is stored, since the table is filled from it; without a face every entry
// is 500, half of the fallback em.
void TextMetrics::prepare(Face& face) {
  for (uint32_t c = 0; c < face.ascii.size(); ++c)
    face.ascii[c] = face.face ? face.face->advanceOf(c) : int(kFallbackUnitsPerEm / 2);
}

double TextMetrics::unitsOf(const Face& face, uint32_t c) const {
  if (c == '\n' || c == '\r') return 0;
  if (c < face.ascii.size()) return face.ascii[c];
  return face.face ? face.face->advanceOf(c) : kFallbackUnitsPerEm / 2;
}

double TextMetrics::width(const std::string& text, const Font& font) const {
  const Face& face = faceFor(font);
  double units = 0;
  for (std::size_t at = 0; at < text.size();) units += unitsOf(face, nextCodePoint(text, &at));
  // The em must match the source of the units. Without a face, three characters at size 20 give 3
  // * 500 * 20 / 1000 = 30.
  const double em = face.face ? face.face->unitsPerEm() : kFallbackUnitsPerEm;
  return units * font.size / em;
}

double TextMetrics::lineHeight(const Font& font) const {
  const Face& face = faceFor(font);
  if (!face.face) return font.size * 1.2;
  const TrueTypeFace& f = *face.face;
  // The descender is normally negative, so subtracting it adds: ascender 1900, descender -500, gap
  // 0 and 2000 units per em give 12 at size 10.
  return double(f.ascender() - f.descender() + f.lineGap()) * font.size / f.unitsPerEm();
}

double TextMetrics::ascender(const Font& font) const {
  const Face& face = faceFor(font);
  if (!face.face) return font.size;
  return double(face.face->ascender()) * font.size / face.face->unitsPerEm();
}

std::vector<std::string> TextMetrics::lines(const std::string& text, const Font& font, double maxWidth,
                                            int maxLines) const {
  std::vector<std::string> out;
  auto full = [&] { return maxLines > 0 && int(out.size()) >= maxLines; };
  std::size_t paragraphStart = 0;
  // The <= lets empty text yield one empty line, and a trailing line break yield an empty last
  // line: "a\n" becomes "a" and "".
  while (paragraphStart <= text.size() && !full()) {
    std::size_t paragraphEnd = text.find('\n', paragraphStart);
    if (paragraphEnd == std::string::npos) paragraphEnd = text.size();
    const std::string paragraph = text.substr(paragraphStart, paragraphEnd - paragraphStart);
    if (maxWidth <= 0 || width(paragraph, font) <= maxWidth) {
      out.push_back(paragraph);
    } else {
      // Greedy: words while they fit; a word wider than a line is cut.
      std::string line;
      std::size_t at = 0;
      while (at < paragraph.size() && !full()) {
        std::size_t wordEnd = paragraph.find(' ', at);
        // A word carries its trailing space, so joining words restores the original spacing.
        wordEnd = wordEnd == std::string::npos ? paragraph.size() : wordEnd + 1;
        const std::string word = paragraph.substr(at, wordEnd - at);
        std::string candidate = line + word;
        // Trailing spaces do not count against the width, so a word that fits without its space
        // stays on the line.
        std::string trimmed = candidate;
        while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
        if (width(trimmed, font) <= maxWidth) {
          line = candidate;
          at = wordEnd;
          continue;
        }
        // Flushes the line but leaves `at` alone, so the same word is tried again on an empty
        // line.
        if (!line.empty()) {
          while (!line.empty() && line.back() == ' ') line.pop_back();
          out.push_back(line);
          line.clear();
          continue;
        }
        // One word alone too wide: as many characters as fit (one at least).
        std::size_t cut = at, next = at;
        while (next < wordEnd) {
          std::size_t probe = next;
          nextCodePoint(paragraph, &probe);
          // The first character skips the width test; without that a very narrow maxWidth would
          // never move `at` forward and the loop would not end.
          if (cut != at && width(paragraph.substr(at, probe - at), font) > maxWidth) break;
          cut = next = probe;
        }
        out.push_back(paragraph.substr(at, cut - at));
        at = cut;
      }
      // When maxLines is reached the remaining text is dropped without any mark.
      if (!line.empty() && !full()) {
        while (!line.empty() && line.back() == ' ') line.pop_back();
        out.push_back(line);
      }
    }
    paragraphStart = paragraphEnd + 1;
  }
  return out;
}

Size TextMetrics::size(const std::string& text, const Font& font, double maxWidth, int maxLines) const {
  const auto all = lines(text, font, maxWidth, maxLines);
  double widest = 0;
  for (const auto& line : all) widest = std::max(widest, width(line, font));
  const std::size_t count = all.empty() ? 1 : all.size();
  // The small subtraction keeps rounding noise from adding a whole point: 30.0000000001 becomes
  // 30, not 31.
  return {std::ceil(widest - 1e-9), std::ceil(lineHeight(font) * double(count) - 1e-9)};
}

}  // namespace platform
