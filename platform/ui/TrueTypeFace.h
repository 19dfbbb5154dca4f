#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace platform {

// The horizontal metrics of a TrueType font file: which glyph a character
// maps to (cmap, format 4 or 12) and how far each glyph advances (hhea,
// hmtx), in font units of unitsPerEm (head). Nothing is drawn, so outlines
// and kerning are not read.
//
// The file is untrusted: every table and every read is checked against the
// file's length; a file without a usable head, hhea, hmtx or cmap is
// refused, a character outside the map reads as glyph 0.
class TrueTypeFace {
 public:
  static std::optional<TrueTypeFace> parse(std::string data);
  static std::optional<TrueTypeFace> load(const std::string& path);

  int unitsPerEm() const { return unitsPerEm_; }
  int ascender() const { return ascender_; }
  int descender() const { return descender_; }  // negative below the baseline
  int lineGap() const { return lineGap_; }

  uint32_t glyphFor(uint32_t codePoint) const;
  int advance(uint32_t glyph) const;
  int advanceOf(uint32_t codePoint) const { return advance(glyphFor(codePoint)); }

 private:
  TrueTypeFace() = default;
  uint32_t glyphFormat4(uint32_t codePoint) const;
  uint32_t glyphFormat12(uint32_t codePoint) const;

  std::string data_;
  int unitsPerEm_ = 0;
  int ascender_ = 0;
  int descender_ = 0;
  int lineGap_ = 0;
  std::size_t hmtx_ = 0;        // offset of the table
  uint32_t longMetrics_ = 0;    // advances stored; later glyphs repeat the last
  std::size_t cmap_ = 0;        // offset of the chosen subtable
  std::size_t cmapEnd_ = 0;     // its end (within the file)
  int cmapFormat_ = 0;
};

}  // namespace platform
