/*
 * Draws a token from the kernel's random source, spells it in hex and compares candidates with it.
 */
#include "platform/renderer/RunToken.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

namespace platform::renderer {

std::optional<RunToken> RunToken::draw() {
  unsigned char bytes[16];
  std::size_t filled = 0;
  // getrandom may be interrupted by a signal or return fewer bytes than asked, so the loop goes on
  // from what is filled.
  while (filled < sizeof bytes) {
    const ssize_t got = getrandom(bytes + filled, sizeof bytes - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::nullopt;
    }
    filled += static_cast<std::size_t>(got);
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text += kHex[byte >> 4];
    text += kHex[byte & 0x0F];
  }
  return RunToken(std::move(text));
}

bool RunToken::matches(const char* given) const {
  // Equal lengths keep the loop below inside `given`.
  if (given == nullptr || std::strlen(given) != text_.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < text_.size(); ++i) {
    // Differences are gathered without leaving early.
    difference |= static_cast<unsigned char>(given[i] ^ text_[i]);
  }
  return difference == 0;
}

}  // namespace platform::renderer
