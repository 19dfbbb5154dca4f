/*
 * Feeds byte strings to decodeText and checks both the UTF-8 text it returns and the encoding it
 * picked.
 */
#include "platform/TextDecoding.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(TextDecodingTest, Utf8ThenLatin1WithoutC1BytesThenMacRoman) {
  // A trailing E9 is not valid UTF-8, so Latin-1 takes it. 8E lies in 80 to 9F, so the string
  // becomes Mac Roman, other bytes included.
  const struct {
    std::string bytes;
    std::string text;
    TextEncoding encoding;
  } cases[] = {
      {"caf\xC3\xA9", "caf\xC3\xA9", TextEncoding::kUtf8},
      {"", "", TextEncoding::kUtf8},
      {"caf\xE9", "caf\xC3\xA9", TextEncoding::kLatin1},          // é
      {"\xFF\xA0", "\xC3\xBF\xC2\xA0", TextEncoding::kLatin1},     // ÿ, no-break space
      {"caf\x8E", "caf\xC3\xA9", TextEncoding::kMacRoman},         // é
      {"\x8E\xE9\x80", "\xC3\xA9\xC3\x88\xC3\x84", TextEncoding::kMacRoman},  // é È Ä
  };
  for (const auto& c : cases) {
    const auto decoded = decodeText(c.bytes);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->text, c.text);
    EXPECT_EQ(decoded->encoding, c.encoding);
  }
}

}  // namespace
}  // namespace platform
