#include "platform/ui/TextMetrics.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/ui/tiny_font.h"
#include "platform/ui/TrueTypeFace.h"

namespace platform {
namespace {

// Advances in font units (2048 per em) as the installed Liberation Sans
// files give them; at 2048 points a unit is a point.
TEST(TextMetrics, ReadsLiberationAdvancesOfBothFaces) {
  const TextMetrics& metrics = TextMetrics::shared();
  ASSERT_TRUE(metrics.hasFaces()) << "fonts-liberation2 is not installed";
  struct Case {
    const char* text;
    bool bold;
    double units;
  };
  const Case cases[] = {
      {" ", false, 569},    {"a", false, 1139},    {"H", false, 1479},      {"Hello, World", false, 11153},
      {"é", false, 1139},   {"€", false, 1139},
      {"\U0001F600", false, 1536},  // beyond the basic plane, not in the face: one missing glyph
      {" ", true, 569},     {"a", true, 1139},     {"Hello, World", true, 11946}, {"", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_DOUBLE_EQ(metrics.width(c.text, {2048, c.bold}), c.units);
    EXPECT_DOUBLE_EQ(metrics.width(c.text, {17, c.bold}), c.units * 17 / 2048);
  }
  // Ascender 1854, descender -434, line gap 67.
  EXPECT_DOUBLE_EQ(metrics.lineHeight(Font::system(2048)), 2355);
}

// The apps' screens were laid out in fixed frames for Helvetica's widths:
// the system face measures as Helvetica does (its published advances, per
// 1000 em), so the texts fit the frames they were laid out for.
TEST(TextMetrics, MeasuresHelveticaWidthsSoFixedFramesHoldTheirTexts) {
  const TextMetrics& metrics = TextMetrics::shared();
  ASSERT_TRUE(metrics.hasFaces()) << "fonts-liberation2 is not installed";
  struct Case {
    const char* what;
    const char* text;
    Font font;
    double helveticaUnits;
    double frameWidth;  // 0: no frame to fit
  };
  const Case cases[] = {
      {"zoom badge", "x 1.00", Font::boldSystem(17), 556 + 278 + 556 + 278 + 556 + 556, 55},
      {"event trigger", "Motion", Font::boldSystem(12), 833 + 611 + 333 + 278 + 611 + 611, 60},
      {"plain text", "Hello, World", Font::system(17),
       722 + 556 + 222 + 222 + 556 + 278 + 278 + 944 + 556 + 333 + 222 + 556, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const double width = metrics.width(c.text, c.font);
    EXPECT_NEAR(width, c.helveticaUnits * c.font.size / 1000, 0.05);
    if (c.frameWidth > 0) {
      EXPECT_LE(width, c.frameWidth);
    }
  }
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
  // Whole points: 11153 * 17 / 2048 = 92.6 -> 93 wide, 19.5 -> 20 high.
  EXPECT_EQ(metrics.size("Hello, World", Font::system(17), 0, 1), (Size{93, 20}));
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
