#pragma once

#include <cctype>
#include <string>

namespace platform {

// The text with A-Z turned to a-z and every other byte kept: for names that
// compare without case (extensions, tags, header and cookie attributes),
// never for text shown to a user.
inline std::string asciiLower(std::string text) {
  for (auto& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace platform
