#include "Localization.h"

#include "Value.h"

namespace platform {

std::optional<Localization> Localization::fromJson(const std::string& text) {
  const auto value = Value::parse(text);
  if (!value || !value->isObject()) return std::nullopt;
  std::map<std::string, std::string> table;
  for (const auto& key : value->keys()) {
    const auto entry = value->getString(key);
    if (!entry) return std::nullopt;
    table[key] = *entry;
  }
  return Localization(std::move(table));
}

std::string Localization::text(const std::string& key) const {
  const auto found = table_.find(key);
  return found == table_.end() ? key : found->second;
}

}  // namespace platform
