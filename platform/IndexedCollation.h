#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>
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
  // Sorts items by the names nameOf gives, in the order of `less`; each
  // name's key is made once, not at every comparison.
  template <class T, class NameOf>
  static void sortBy(std::vector<T>* items, NameOf nameOf) {
    std::vector<std::pair<std::string, T>> keyed;
    keyed.reserve(items->size());
    for (auto& item : *items) keyed.emplace_back(sortKey(nameOf(item)), std::move(item));
    std::stable_sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
      return a.first != b.first ? a.first < b.first : nameOf(a.second) < nameOf(b.second);
    });
    for (std::size_t i = 0; i < keyed.size(); ++i) (*items)[i] = std::move(keyed[i].second);
  }
  // The names in one list per section, each sorted.
  static std::vector<std::vector<std::string>> split(const std::vector<std::string>& names);
};

}  // namespace platform
