#pragma once

#include <optional>
#include <string>

namespace platform::renderer {

// The secret of one server run: 128 bits from getrandom as 32 lower-case
// hex digits. Whoever knows it may drive the page, so it is compared in
// constant time and never derived from anything guessable.
class RunToken {
 public:
  // Empty when the kernel gave no random bytes.
  static std::optional<RunToken> draw();

  const std::string& text() const { return text_; }
  // True when `given` equals the token; the time taken does not depend on
  // where the first differing character is.
  bool matches(const char* given) const;

 private:
  explicit RunToken(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

}  // namespace platform::renderer
