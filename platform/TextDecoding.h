#pragma once

#include <optional>
#include <string>

namespace platform {

// Turns a reply's bytes into UTF-8 text the way the applications read
// replies of unknown encoding: UTF-8 when the bytes are valid UTF-8; else
// ISO Latin 1 when no byte lies in 0x80-0x9F (Latin 1 accepts every byte,
// but there those are controls no text holds); else Mac OS Roman.
enum class TextEncoding { kUtf8, kLatin1, kMacRoman };

struct DecodedText {
  std::string text;  // UTF-8
  TextEncoding encoding;
};

// No value only when the system lacks the Mac OS Roman converter.
std::optional<DecodedText> decodeText(const std::string& bytes);

}  // namespace platform
