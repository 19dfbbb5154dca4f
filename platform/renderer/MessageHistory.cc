#include "renderer/MessageHistory.h"

namespace platform::renderer {

void MessageHistory::add(std::uint64_t number, std::string json) {
  if (!messages_.empty() && number <= messages_.back().first) messages_.clear();
  messages_.emplace_back(number, std::move(json));
  while (messages_.size() > capacity_) messages_.pop_front();
}

std::optional<std::vector<MessageHistory::Message>> MessageHistory::after(std::uint64_t last) const {
  if (messages_.empty()) return std::nullopt;
  const std::uint64_t oldest = messages_.front().first;
  const std::uint64_t newest = messages_.back().first;
  // The page must hold the message just before the oldest kept, or a later
  // one; numbers may skip, so only a kept number or the one before counts.
  if (last > newest || last + 1 < oldest) return std::nullopt;
  std::vector<Message> missing;
  bool found = last + 1 == oldest;
  for (const Message& message : messages_) {
    if (message.first == last) found = true;
    if (message.first > last) missing.push_back(message);
  }
  if (!found) return std::nullopt;
  return missing;
}

}  // namespace platform::renderer
