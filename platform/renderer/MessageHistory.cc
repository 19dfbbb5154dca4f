#include "platform/renderer/MessageHistory.h"

namespace platform::renderer {

void MessageHistory::add(std::uint64_t number, std::string json) {
  if (!messages_.empty() && number <= messages_.back().first) messages_.clear();
  messages_.emplace_back(number, std::move(json));
  while (messages_.size() > capacity_) messages_.pop_front();
}

std::optional<std::vector<MessageHistory::Message>> MessageHistory::after(std::uint64_t last) const {
  if (messages_.empty()) return std::nullopt;
  // The page must hold a kept message or the one just before the oldest
  // kept; anything else (older, or never published) leaves a gap.
  std::vector<Message> missing;
  bool found = last + 1 == messages_.front().first;
  for (const Message& message : messages_) {
    if (message.first == last) found = true;
    if (message.first > last) missing.push_back(message);
  }
  if (!found) return std::nullopt;
  return missing;
}

}  // namespace platform::renderer
