/*
 * Checks base64 encoding and decoding through two wrappers that copy each result into a
 * std::string and free the library's block. Fixed cases pin the text form and where decoding
 * stops; seeded random bytes then go out and back.
 */
#include "tarnwick/util/gbase64.h"

#include <gtest/gtest.h>

#include <random>
#include <string>

#include "tarnwick/util/gmem.h"

namespace {

std::string encode(const std::string& bytes) {
  char* text = g_base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
  std::string out(text);
  g_free(text);
  return out;
}

std::string decode(const char* text) {
  // A nonzero start shows that the decoder sets the length itself, even for null text.
  size_t length = 12345;
  unsigned char* bytes = g_base64_decode(text, &length);
  std::string out(reinterpret_cast<char*>(bytes), length);
  g_free(bytes);
  return out;
}

TEST(GBase64Test, PublishedTestVectorsBothWays) {
  struct Case {
    const char* bytes;
    const char* text;
  } cases[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},
               {"foo", "Zm9v"},  {"foob", "Zm9vYg=="},  {"fooba", "Zm9vYmE="},
               {"foobar", "Zm9vYmFy"}};
  for (const Case& c : cases) {
    EXPECT_EQ(encode(c.bytes), c.text);
    EXPECT_EQ(decode(c.text), c.bytes);
  }
}

// Only whole bytes before the stop are kept: "QU" carries 12 bits, so "QU!D" gives one byte, while
// the 6 bits of "Q" give none.
TEST(GBase64Test, DecodeStopsAtPaddingOrForeignCharacters) {
  struct Case {
    const char* text;
    std::string bytes;
  } cases[] = {{"QUJD", "ABC"}, {"QUI=", "AB"},    {"QU!D", "A"},   {"Q", ""},
               {"QUJD\nQUJD", "ABC"}, {"=QUJD", ""}, {"+/+/", "\xfb\xff\xbf"}};
  for (const Case& c : cases) EXPECT_EQ(decode(c.text), c.bytes) << c.text;
  EXPECT_EQ(decode(nullptr), "");
}

TEST(GBase64Test, EveryByteValueRoundTrips) {
  std::mt19937 rng(3);
  for (size_t length = 0; length < 70; ++length) {
    std::string bytes;
    for (size_t i = 0; i < length; ++i) bytes.push_back(static_cast<char>(rng()));
    std::string text = encode(bytes);
    // Each started group of three bytes takes four characters: 4 bytes give 6 / 3 * 4 = 8.
    EXPECT_EQ(text.size(), (length + 2) / 3 * 4);
    EXPECT_EQ(decode(text.c_str()), bytes);
  }
}

}  // namespace
