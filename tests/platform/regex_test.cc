/*
 * Pins down how compiled patterns match: a whole match must span the entire text, a search may hit
 * anywhere, a group that took no part is empty, and a bad pattern compiles to nothing.
 */
#include "platform/Regex.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(RegexTest, WholeMatchAsTheEmailCheckUsesIt) {
  const auto email = Regex::compile("[A-Z0-9a-z._%+-]+@[A-Za-z0-9.-]+\\.[A-Za-z]{2,4}");
  ASSERT_TRUE(email);
  const struct {
    const char* text;
    bool matches;
  } cases[] = {
      {"anna@example.org", true},   {"a.b+c%d@mail.example.info", true}, {"anna@example", false},
      {"anna@example.o", false},    {"anna@example.museum", false},      {" anna@example.org", false},
      {"anna@example.org x", false}, {"", false},                         {"@example.org", false},
  };
  for (const auto& c : cases) EXPECT_EQ(email->matchesWhole(c.text), c.matches) << c.text;
  EXPECT_TRUE(email->search("write to anna@example.org today"));
  // The length 18 counts the 16-character address, the NUL and the x; without it the string would
  // end at the NUL and match.
  EXPECT_FALSE(email->matchesWhole(std::string("anna@example.org\0x", 18)));
  // The longest alternative counts for a whole match.
  EXPECT_TRUE(Regex::compile("a|ab")->matchesWhole("ab"));
}

TEST(RegexTest, GroupsCaseAndBadPatterns) {
  const auto version = Regex::compile("^([0-9]+)\\.([0-9]+)(\\.([0-9]+))?$");
  ASSERT_TRUE(version);
  const auto two = version->firstMatch("3.2");
  ASSERT_TRUE(two);
  // Entry 0 is the whole match and four groups follow; the optional tail's groups keep their
  // places even when "3.2" leaves them unset.
  ASSERT_EQ(two->size(), 5u);
  EXPECT_EQ((*two)[1], "3");
  EXPECT_EQ((*two)[2], "2");
  EXPECT_FALSE((*two)[4]);
  EXPECT_EQ((*version->firstMatch("3.2.1"))[4], "1");
  EXPECT_FALSE(version->firstMatch("3.x"));
  EXPECT_TRUE(Regex::compile("ipad", true)->search("Tablet iPad"));
  EXPECT_FALSE(Regex::compile("ipad")->search("Tablet iPad"));
  for (const char* bad : {"(", "[a-", "a{2,1}"}) EXPECT_FALSE(Regex::compile(bad)) << bad;
  // The pattern must outlive the temporary it is moved from.
  const auto moved = std::move(*Regex::compile("x+"));
  EXPECT_TRUE(moved.matchesWhole(std::string(100000, 'x')));
}

}  // namespace
}  // namespace platform
