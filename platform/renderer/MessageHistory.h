#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace platform::renderer {

// The last few mirror messages, so a page that lost its stream for a moment
// catches up without a full snapshot.
//
// Invariants: at most `capacity` messages, in the order they were added;
// numbers only grow (an added number not above the newest clears what was
// kept, as the numbering started again).
class MessageHistory {
 public:
  using Message = std::pair<std::uint64_t, std::string>;

  explicit MessageHistory(std::size_t capacity) : capacity_(capacity) {}

  void add(std::uint64_t number, std::string json);
  // The messages after `last`, when the page can continue from there (none
  // when it has the newest). Empty when it cannot: `last` is older than what
  // is kept, or newer than anything published.
  std::optional<std::vector<Message>> after(std::uint64_t last) const;

 private:
  std::size_t capacity_;
  std::deque<Message> messages_;
};

}  // namespace platform::renderer
