/*
 * Folds names to unaccented capitals, both to place them in sections and to order them.
 * sectionFor() and sortKey() share baseLetter(), so they agree on which letters count as the same.
 * split() assigns each name by its first code point and then sorts every section by itself.
 */
#include "platform/IndexedCollation.h"

#include <algorithm>
#include <cstdint>

#include "platform/Utf8.h"

namespace platform {

namespace {

// Base letters of U+00C0-U+017F ('\0': not a letter, such as the
// multiplication and division signs).
const char kLatin1[] = "AAAAAAACEEEEIIIIDNOOOOO\0OUUUUYTSAAAAAAACEEEEIIIIDNOOOOO\0OUUUUYTY";
const char kExtendedA[] =
    "AAAAAACCCCCCCCDDDDEEEEEEEEEEGGGGGGGGHHHHIIIIIIIIIIIIJJKKKLLLLLLLLLLNNNNNNNNNOOOOOOOORRRRRRSSSSSSSS"
    "TTTTTTUUUUUUUUUUUUWWYYYZZZZZZS";
// sizeof counts the closing zero, hence the + 1: 64 entries for U+00C0 to U+00FF.
static_assert(sizeof kLatin1 == 0x100 - 0xC0 + 1, "one letter per code point");
static_assert(sizeof kExtendedA == 0x180 - 0x100 + 1, "one letter per code point");

// The folded base letter of a code point, or 0.
char baseLetter(uint32_t cp) {
  if (cp >= 'a' && cp <= 'z') return static_cast<char>(cp - 'a' + 'A');
  if (cp >= 'A' && cp <= 'Z') return static_cast<char>(cp);
  // The multiplication sign, U+00D7, lands on index 23, which holds '\0', and so counts as no
  // letter.
  if (cp >= 0xC0 && cp <= 0xFF) return kLatin1[cp - 0xC0];
  if (cp >= 0x100 && cp <= 0x17F) return kExtendedA[cp - 0x100];
  return 0;
}

}  // namespace

const std::vector<std::string>& IndexedCollation::sectionTitles() {
  static const std::vector<std::string> titles = [] {
    std::vector<std::string> t;
    for (char c = 'A'; c <= 'Z'; ++c) t.emplace_back(1, c);
    t.emplace_back("#");
    return t;
  }();
  return titles;
}

std::size_t IndexedCollation::sectionFor(const std::string& name) {
  if (name.empty()) return kSections - 1;
  std::size_t at = 0;
  const char letter = baseLetter(nextCodePoint(name, &at));
  // 'C' gives section 2; a code point without a base letter goes to 26, the "#" section.
  return letter ? static_cast<std::size_t>(letter - 'A') : kSections - 1;
}

std::string IndexedCollation::sortKey(const std::string& name) {
  std::string key;
  for (std::size_t at = 0; at < name.size();) {
    const std::size_t start = at;
    const uint32_t cp = nextCodePoint(name, &at);
    const char letter = baseLetter(cp);
    if (letter) {
      key += letter;
    } else {
      key.append(name, start, at - start);
    }
  }
  return key;
}

bool IndexedCollation::less(const std::string& a, const std::string& b) {
  const std::string ka = sortKey(a);
  const std::string kb = sortKey(b);
  // "Elan" and "Élan" share the key "ELAN"; the raw bytes then put "Elan" first, since 0x45 is
  // below 0xC3.
  return ka != kb ? ka < kb : a < b;
}

void IndexedCollation::sort(std::vector<std::string>* names) {
  // The spelled-out return type matters: without it the lambda would return a copy of the name at
  // each call.
  sortBy(names, [](const std::string& name) -> const std::string& { return name; });
}

std::vector<std::vector<std::string>> IndexedCollation::split(const std::vector<std::string>& names) {
  std::vector<std::vector<std::string>> sections(kSections);
  for (const auto& name : names) sections[sectionFor(name)].push_back(name);
  for (auto& section : sections) sort(&section);
  return sections;
}

}  // namespace platform
