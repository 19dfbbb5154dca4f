#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace platform {

// An application's table of localized texts for one language. A key the
// table lacks gives the key itself, as the applications show it; the table
// remembers such keys, so a test can tell a key shown in place of its text.
// Safe from any thread.
class Localization {
 public:
  Localization() = default;
  explicit Localization(std::map<std::string, std::string> table) : table_(std::move(table)) {}
  // A JSON object of key to text; no value when it is anything else.
  static std::optional<Localization> fromJson(const std::string& text);

  std::string text(const std::string& key) const;
  // Every key the table holds, in order.
  std::vector<std::string> keys() const;
  // The keys text() was asked for that the table lacks, in order.
  std::vector<std::string> missedKeys() const;

 private:
  struct Missed {
    std::mutex mutex;
    std::set<std::string> keys;
  };

  std::map<std::string, std::string> table_;
  std::shared_ptr<Missed> missed_ = std::make_shared<Missed>();
};

}  // namespace platform
