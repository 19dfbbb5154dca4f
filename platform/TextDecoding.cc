/*
 * Converts bytes of unknown encoding to UTF-8 by trying the strictest reading first and stopping
 * at the first that fits. iconv is opened for the last reading only, when the bytes are not valid
 * UTF-8 and one lies in 0x80-0x9F.
 */
#include "platform/TextDecoding.h"

#include <iconv.h>

#include <cerrno>
#include <cstdint>

#include "platform/Utf8.h"

namespace platform {

namespace {

std::optional<std::string> fromMacRoman(const std::string& bytes) {
  const iconv_t cd = ::iconv_open("UTF-8", "MACINTOSH");
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::nullopt;
  std::string out(bytes.size() * 4 + 4, '\0');  // at most 3 bytes per character
  char* in = const_cast<char*>(bytes.data());
  std::size_t inLeft = bytes.size();
  char* to = &out[0];
  std::size_t outLeft = out.size();
  const std::size_t done = ::iconv(cd, &in, &inLeft, &to, &outLeft);
  ::iconv_close(cd);
  if (done == static_cast<std::size_t>(-1)) return std::nullopt;
  // iconv lowered outLeft by what it wrote, so the difference is the length of the result.
  out.resize(out.size() - outLeft);
  return out;
}

}  // namespace

std::optional<DecodedText> decodeText(const std::string& bytes) {
  if (isValidUtf8(bytes)) return DecodedText{bytes, TextEncoding::kUtf8};
  bool latin1 = true;
  for (const char c : bytes) {
    const auto b = static_cast<uint8_t>(c);
    if (b >= 0x80 && b <= 0x9F) latin1 = false;
  }
  if (latin1) {
    std::string out;
    out.reserve(bytes.size() * 2);
    // A Latin 1 byte is its own code point: 0xE9 becomes U+00E9, the two bytes C3 A9. Two is the
    // most, hence the doubled reserve.
    for (const char c : bytes) appendUtf8(static_cast<uint8_t>(c), &out);
    return DecodedText{out, TextEncoding::kLatin1};
  }
  auto text = fromMacRoman(bytes);
  if (!text) return std::nullopt;
  return DecodedText{*text, TextEncoding::kMacRoman};
}

}  // namespace platform
