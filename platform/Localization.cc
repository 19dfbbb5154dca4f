/*
 * Builds a text table from JSON and looks keys up in it. Lookups take no lock, since no method
 * here changes the table; only the set of missed keys, which copies of the object share, is
 * guarded by a mutex.
 */
#include "platform/Localization.h"

#include "platform/Value.h"

namespace platform {

std::optional<Localization> Localization::fromJson(const std::string& text) {
  const auto value = Value::parse(text);
  if (!value || !value->isObject()) return std::nullopt;
  std::map<std::string, std::string> table;
  for (const auto& key : value->keys()) {
    const auto entry = value->getString(key);
    // One entry without a string rejects the whole table, so a caller never gets it half filled.
    if (!entry) return std::nullopt;
    table[key] = *entry;
  }
  return Localization(std::move(table));
}

std::string Localization::text(const std::string& key) const {
  const auto found = table_.find(key);
  if (found != table_.end()) return found->second;
  std::lock_guard<std::mutex> lock(missed_->mutex);
  missed_->keys.insert(key);
  return key;
}

std::vector<std::string> Localization::keys() const {
  std::vector<std::string> out;
  out.reserve(table_.size());
  for (const auto& entry : table_) out.push_back(entry.first);
  return out;
}

std::vector<std::string> Localization::missedKeys() const {
  std::lock_guard<std::mutex> lock(missed_->mutex);
  return {missed_->keys.begin(), missed_->keys.end()};
}

}  // namespace platform
