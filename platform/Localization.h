#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>

namespace platform {

// An application's table of localized texts for one language. A key the
// table lacks gives the key itself, as the applications show it.
class Localization {
 public:
  Localization() = default;
  explicit Localization(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  // A JSON object of key to text; no value when it is anything else.
  static std::optional<Localization> fromJson(const std::string& text);

  std::string text(const std::string& key) const;

 private:
  std::map<std::string, std::string> table_;
};

}  // namespace platform
