/*
 * Checks how names are spread over an alphabetical index. One test maps single names to section
 * titles: accents and case are folded, and a name beginning with a digit, a sign, another script
 * or broken UTF-8 goes to "#". The other splits a list and checks the order within sections.
 */
#include "platform/IndexedCollation.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(IndexedCollationTest, SectionsFoldAccentsAndCase) {
  const auto& titles = IndexedCollation::sectionTitles();
  ASSERT_EQ(titles.size(), IndexedCollation::kSections);
  EXPECT_EQ(titles.front(), "A");
  // Z at 25 leaves index 26 for "1.txt" in the split test.
  EXPECT_EQ(titles[25], "Z");
  EXPECT_EQ(titles.back(), "#");
  // Some literals are split because a hex escape swallows any hex digits after it: "\xBD" followed
  // directly by "aba" would be read as one number.
  const struct {
    const char* name;
    const char* section;
  } cases[] = {
      {"apple", "A"},       {"Apple", "A"},          {"\xC3\x89lan", "E"} /* Élan */,
      {"\xC3\xA9t\xC3\xA9", "E"} /* été */,           {"\xC3\x98re", "O"} /* Øre */,
      {"\xC3\x9F", "S"} /* ß */,                       {"\xC5\x81\xC3\xB3\x64\xC5\xBA", "L"} /* Łódź */,
      {"\xC5\xBD" "aba", "Z"} /* Žaba */,              {"\xC3\xBF" "es", "Y"} /* ÿes */,
      {"2013", "#"},        {".hidden", "#"},        {"\xE6\x97\xA5\xE6\x9C\xAC", "#"} /* 日本 */,
      {"\xC3\x97x", "#"} /* ×x */,                     {"", "#"},
      {"\xFF\xFE", "#"} /* not UTF-8 */,
  };
  for (const auto& c : cases) {
    EXPECT_EQ(titles[IndexedCollation::sectionFor(c.name)], c.section) << c.name;
  }
}

TEST(IndexedCollationTest, SplitSortsEachSectionWithoutCaseOrAccents) {
  const std::vector<std::string> names = {"beta", "\xC3\x89t\xC3\xA9", "Alpha", "etc", "apple", "1.txt", "Beta", "Eta"};
  const auto sections = IndexedCollation::split(names);
  ASSERT_EQ(sections.size(), IndexedCollation::kSections);
  EXPECT_EQ(sections[0], (std::vector<std::string>{"Alpha", "apple"}));
  // "beta" comes first in the input, so equal folded names are not left in input order.
  EXPECT_EQ(sections[1], (std::vector<std::string>{"Beta", "beta"}));
  EXPECT_EQ(sections[4], (std::vector<std::string>{"Eta", "etc", "\xC3\x89t\xC3\xA9"}));
  EXPECT_EQ(sections[26], (std::vector<std::string>{"1.txt"}));
  std::size_t total = 0;
  for (const auto& s : sections) total += s.size();
  // Equal totals show that no name was dropped or filed twice.
  EXPECT_EQ(total, names.size());
  EXPECT_TRUE(IndexedCollation::less("apple", "Banana"));
  EXPECT_FALSE(IndexedCollation::less("Banana", "apple"));
}

}  // namespace
}  // namespace platform
