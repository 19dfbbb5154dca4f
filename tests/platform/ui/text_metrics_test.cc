#include "platform/ui/TextMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/tiny_font.h"
#include "platform/ui/TrueTypeFace.h"

namespace platform {
namespace {

// Advances in font units (2048 per em) as the installed DejaVu Sans files
// give them; at 2048 points a unit is a point.
TEST(TextMetrics, ReadsDejaVuAdvancesOfBothFaces) {
  const TextMetrics& metrics = TextMetrics::shared();
  ASSERT_TRUE(metrics.hasFaces()) << "fonts-dejavu-core is not installed";
  struct Case {
    const char* text;
    bool bold;
    double units;
  };
  const Case cases[] = {
      {" ", false, 651},    {"a", false, 1255},    {"H", false, 1540},      {"Hello, World", false, 12482},
      {"é", false, 1260},   {"€", false, 1303},    {"\U0001F600", false, 2135},  // beyond the basic plane
      {" ", true, 713},     {"a", true, 1382},     {"Hello, World", true, 14249}, {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(metrics.width(c.text, {2048, c.bold}), c.units);
    EXPECT_DOUBLE_EQ(metrics.width(c.text, {17, c.bold}), c.units * 17 / 2048);
  }
  // Ascender 1901, descender -483, no line gap.
  EXPECT_DOUBLE_EQ(metrics.lineHeight(Font::system(2048)), 2384);
}

TEST(TextMetrics, BreaksLinesAtSpacesWithinTheWidth) {
  const TextMetrics& metrics = TextMetrics::shared();
  const Font font = Font::system(2048);  // widths in font units
  // Room for "Hello," and for "World", not for both.
  const double line = std::max(metrics.width("Hello,", font), metrics.width("World", font)) + 1;
  const double wor = metrics.width("Wor", font);
  struct Case {
    std::string text;
    double maxWidth;
    int maxLines;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"Hello, World", 0, 0, {"Hello, World"}},
      {"Hello, World", line, 0, {"Hello,", "World"}},
      {"Hello, World", line, 1, {"Hello,"}},
      {"Hello,\nWorld", 0, 0, {"Hello,", "World"}},
      {"World", wor, 0, {"Wor", "ld"}},  // a word too long for a line is cut
      {"World", 1, 0, {"W", "o", "r", "l", "d"}},  // one character a line at least
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text + " " + std::to_string(c.maxWidth));
    EXPECT_EQ(metrics.lines(c.text, font, c.maxWidth, c.maxLines), c.lines);
  }
  // Whole points: 12482 * 17 / 2048 = 103.6 -> 104 wide, 19.8 -> 20 high.
  EXPECT_EQ(metrics.size("Hello, World", Font::system(17), 0, 1), (Size{104, 20}));
}

TEST(TrueTypeFace, MapsThroughBothSubtableFormats) {
  struct Case {
    int format;
    uint32_t codePoint;
    uint32_t glyph;
  };
  const Case cases[] = {
      {4, 'A', 1}, {4, 'C', 3}, {4, 'D', 0}, {4, 0x1F600, 0},
      {12, 0x1F600, 1}, {12, 0x1F602, 3}, {12, 0x1F603, 0}, {12, 'A', 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.format) + " " + std::to_string(c.codePoint));
    auto face = TrueTypeFace::parse(TinyFont::build(c.format, {500, 600, 700}).bytes);
    ASSERT_TRUE(face);
    EXPECT_EQ(face->unitsPerEm(), 1000);
    EXPECT_EQ(face->descender(), -200);
    EXPECT_EQ(face->glyphFor(c.codePoint), c.glyph);
  }
  // Glyphs past the stored advances repeat the last one.
  auto face = TrueTypeFace::parse(TinyFont::build(4, {500, 600}).bytes);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->advanceOf('A'), 600);
  EXPECT_EQ(face->advanceOf('C'), 600);
  EXPECT_EQ(face->advanceOf('Z'), 500);
}

TEST(TrueTypeFace, RefusesTablesOutsideTheFile) {
  const TinyFont good = TinyFont::build(4, {500, 600, 700});
  struct Case {
    const char* name;
    std::size_t at;        // byte to overwrite
    std::string with;      // new bytes
    std::size_t truncate;  // keep this many bytes (0: all)
    bool parses;
  };
  const Case cases[] = {
      {"intact", 0, "", 0, true},
      {"truncated into the tables", 0, "", good.bytes.size() - 2, false},
      {"truncated into the directory", 0, "", 20, false},
      {"a table offset past the end", 12 + 8, std::string("\x7f\xff\xff\xff", 4), 0, false},
      {"a table length past the end", 12 + 12, std::string("\x7f\xff\xff\xff", 4), 0, false},
      {"a table missing from the directory", 4, std::string("\0\x02", 2), 0, false},
      {"a directory count past the file", 4, std::string("\xff\xff", 2), 0, true},
      {"no advances", good.hheaOffset + 34, std::string("\0\0", 2), 0, false},
      {"more advances than hmtx", good.hheaOffset + 34, std::string("\x10\0", 2), 0, false},
      {"subtable offset past cmap", good.cmapOffset + 8, std::string("\0\x10\0\0", 4), 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = good.bytes;
    if (!c.with.empty()) bytes.replace(c.at, c.with.size(), c.with);
    if (c.truncate) bytes.resize(c.truncate);
    auto face = TrueTypeFace::parse(bytes);
    EXPECT_EQ(face.has_value(), c.parses);
  }
  // A format 4 map whose segment count runs past its subtable maps nothing.
  std::string bytes = good.bytes;
  bytes.replace(good.cmapOffset + 12 + 6, 2, std::string("\x7f\xfe", 2));
  auto face = TrueTypeFace::parse(bytes);
  ASSERT_TRUE(face);
  EXPECT_EQ(face->glyphFor('A'), 0u);
}

TEST(TextMetrics, FallsBackWithoutFaces) {
  const TextMetrics none(std::nullopt, std::nullopt);
  EXPECT_FALSE(none.hasFaces());
  EXPECT_DOUBLE_EQ(none.width("abcd", Font::system(10)), 20);
  EXPECT_DOUBLE_EQ(none.lineHeight(Font::system(10)), 12);
}

}  // namespace
}  // namespace platform
