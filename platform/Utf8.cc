/*
 * Decodes and encodes UTF-8 one code point at a time. Validation and reading share sequenceLength,
 * so both accept the same sequences; appendUtf8 does the reverse.
 */
#include "platform/Utf8.h"

namespace platform {

namespace {
// Length of the valid sequence at bytes[at], 0 when invalid.
std::size_t sequenceLength(const std::string& bytes, std::size_t at, uint32_t* codePoint) {
  const auto byte = [&](std::size_t i) { return static_cast<uint8_t>(bytes[i]); };
  const uint8_t lead = byte(at);
  if (lead < 0x80) {
    *codePoint = lead;
    return 1;
  }
  std::size_t length;
  uint32_t cp;
  uint32_t minimum;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, cp = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, cp = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, cp = lead & 0x07, minimum = 0x10000;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid. The subtraction cannot wrap as long as
  // `at` lies inside the string, which callers must ensure.
  if (bytes.size() - at < length) return 0;
  for (std::size_t i = 1; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: E2 82 AC gives 0x2, then 0x82, then 0x20AC.
    cp = (cp << 6) | (byte(at + i) & 0x3F);
  }
  // The minimum catches overlong forms: C0 80 decodes to 0, below 0x80. F4 90 80 80 decodes to
  // 0x110000 and is too large.
  if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  *codePoint = cp;
  return length;
}
}  // namespace

bool isValidUtf8(const std::string& bytes) {
  uint32_t cp;
  for (std::size_t at = 0; at < bytes.size();) {
    const std::size_t n = sequenceLength(bytes, at, &cp);
    if (n == 0) return false;
    at += n;
  }
  return true;
}

// *at must be below bytes.size(). Moving at least one byte guarantees that a loop over damaged
// text ends.
uint32_t nextCodePoint(const std::string& bytes, std::size_t* at) {
  uint32_t cp = 0xFFFD;
  const std::size_t n = sequenceLength(bytes, *at, &cp);
  *at += n ? n : 1;
  return n ? cp : 0xFFFD;
}

// The range of cp is not checked here, so callers pass a valid code point.
void appendUtf8(uint32_t cp, std::string* out) {
  if (cp < 0x80) {
    *out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    *out += static_cast<char>(0xC0 | (cp >> 6));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    *out += static_cast<char>(0xE0 | (cp >> 12));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    *out += static_cast<char>(0xF0 | (cp >> 18));
    *out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    *out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    *out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

}  // namespace platform
