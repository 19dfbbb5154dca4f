/*
 * Pins the formatter with a table: a row gives a format string, its arguments and the exact text
 * wanted, and one loop compares them. Directives the formatter does not take are expected to come
 * out unchanged, while a directive whose argument is absent or of the wrong kind yields nothing.
 * Localization follows, its looked-up text passed through the same formatter.
 */
#include "platform/Format.h"

#include <gtest/gtest.h>

#include "platform/Localization.h"

namespace platform {
namespace {

TEST(FormatTest, DirectivesFromAVectorAndNothingBeyondIt) {
  // In the row wanting "xxx", numbered directives leave the running position alone, so the plain
  // one after them still takes the first argument. UINT64_MAX under %d stops at the largest signed
  // 64-bit value instead of wrapping to -1.
  const struct {
    const char* fmt;
    std::vector<FormatArg> args;
    const char* out;
  } cases[] = {
      {"%@ %@", {"one"}, "one "},
      {"%2$@ %1$@", {"a", "b"}, "b a"},
      {"%3$@|%1$@", {"a"}, "|a"},
      {"%n", {"x"}, "%n"},
      {"%s and %@", {"x"}, "%s and x"},
      {"100%%", {}, "100%"},
      {"%@ (%d)", {"Delete", 3}, "Delete (3)"},
      {"%i|%02d|%5.1f|%1.2f", {-7, 5, 3.14159, 2.0}, "-7|05|  3.1|2.00"},
      {"%1.0f%@", {1536.0 / 1024, "KB"}, "2KB"},
      {"%lld|%lli|%qd", {int64_t{1} << 40, -1, 2}, "1099511627776|-1|2"},
      {"%@|%@|%@", {12, 1.5, 0.1}, "12|1.5|0.1"},
      {"%d|%f", {"text", "text"}, "|"},
      {"%02x%02X", {255, 10}, "ff0A"},
      {"%*d|%.*f", {3, 4}, "%*d|%.*f"},
      {"%5@|%-5@|", {"ab", "cd"}, "   ab|cd   |"},
      {"%9999d", {1}, "%9999d"},
      {"end %", {}, "end %"},
      {"%1$@%1$@%@", {"x", "y"}, "xxx"},
      {"%0$@|%lf", {"x", 1.0}, "%0$@|%lf"},
      {"%@|%lld|%d", {uint64_t{12884901888u}, std::size_t{3}, UINT64_MAX}, "12884901888|3|9223372036854775807"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(format(c.fmt, c.args), c.out) << c.fmt;
  }
}

TEST(LocalizationTest, MissingKeyGivesTheKey) {
  const auto strings = Localization::fromJson(R"({"Delete":"Supprimer","Back":"Retour"})");
  ASSERT_TRUE(strings);
  EXPECT_EQ(strings->text("Delete"), "Supprimer");
  EXPECT_EQ(strings->text("New_version_title"), "New_version_title");
  EXPECT_EQ(format("%@ (%d)", {strings->text("Delete"), 2}), "Supprimer (2)");
  // One value that is not a string, or a top level that is not an object, refuses the whole text.
  EXPECT_FALSE(Localization::fromJson(R"({"a":1})"));
  EXPECT_FALSE(Localization::fromJson("[]"));
}

}  // namespace
}  // namespace platform
