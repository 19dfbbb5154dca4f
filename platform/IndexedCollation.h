#pragma once

#include <cstddef>
#include <string>
#include <vector>

namespace platform {

// Sections of a long alphabetical list: "A" to "Z" and "#" for everything
// else. A name goes to the section of its first letter with accents and
// case folded ("Élan" and "élan" under "E", "Øre" under "O", "ß" under
// "S"); digits, signs and other scripts go to "#". Names sort by their
// folded, case-free text, ties broken by the raw bytes, so the order is
// total and the same on every run.
class IndexedCollation {
 public:
  static constexpr std::size_t kSections = 27;

  static const std::vector<std::string>& sectionTitles();
  static std::size_t sectionFor(const std::string& name);
  // Folded upper-case ASCII for Latin letters; other characters stay.
  static std::string sortKey(const std::string& name);
  static bool less(const std::string& a, const std::string& b);
  static void sort(std::vector<std::string>* names);
  // The names in one list per section, each sorted.
  static std::vector<std::vector<std::string>> split(const std::vector<std::string>& names);
};

}  // namespace platform
