#pragma once

#include <regex.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// A POSIX extended regular expression (glibc's matcher, which does not
// recurse per input byte, so long input cannot exhaust the stack).
// Move-only; texts with NUL bytes never match.
class Regex {
 public:
  static std::optional<Regex> compile(const std::string& pattern, bool ignoreCase = false);

  // The whole text matches (as a "SELF MATCHES" predicate asks).
  bool matchesWhole(const std::string& text) const;
  // Some part of the text matches.
  bool search(const std::string& text) const;
  // The first match and its groups; an unmatched group is absent.
  std::optional<std::vector<std::optional<std::string>>> firstMatch(const std::string& text) const;

 private:
  struct Compiled;
  explicit Regex(std::shared_ptr<Compiled> compiled) : compiled_(std::move(compiled)) {}
  std::shared_ptr<Compiled> compiled_;
};

}  // namespace platform
