#include "platform/Regex.h"

#include <utility>

namespace platform {

struct Regex::Compiled {
  regex_t regex;
  bool ready = false;
  ~Compiled() {
    if (ready) ::regfree(&regex);
  }
};

std::optional<Regex> Regex::compile(const std::string& pattern, bool ignoreCase) {
  if (pattern.find('\0') != std::string::npos) return std::nullopt;
  auto compiled = std::make_shared<Compiled>();
  if (::regcomp(&compiled->regex, pattern.c_str(), REG_EXTENDED | (ignoreCase ? REG_ICASE : 0)) != 0) {
    return std::nullopt;  // nothing to free after a failed regcomp
  }
  compiled->ready = true;
  return Regex(std::move(compiled));
}

std::optional<std::vector<std::optional<std::string>>> Regex::firstMatch(const std::string& text) const {
  if (text.find('\0') != std::string::npos) return std::nullopt;
  std::vector<regmatch_t> matches(compiled_->regex.re_nsub + 1);
  if (::regexec(&compiled_->regex, text.c_str(), matches.size(), matches.data(), 0) != 0) return std::nullopt;
  std::vector<std::optional<std::string>> out;
  for (const auto& m : matches) {
    if (m.rm_so < 0) {
      out.push_back(std::nullopt);
    } else {
      out.push_back(text.substr(static_cast<std::size_t>(m.rm_so), static_cast<std::size_t>(m.rm_eo - m.rm_so)));
    }
  }
  return out;
}

bool Regex::search(const std::string& text) const { return firstMatch(text).has_value(); }

bool Regex::matchesWhole(const std::string& text) const {
  // POSIX picks the leftmost, then longest match: a match of the whole
  // text exists exactly when that one starts at 0 and ends at the end.
  if (text.find('\0') != std::string::npos) return false;
  regmatch_t match;
  if (::regexec(&compiled_->regex, text.c_str(), 1, &match, 0) != 0) return false;
  return match.rm_so == 0 && static_cast<std::size_t>(match.rm_eo) == text.size();
}

}  // namespace platform
