/*
 * Checks that the strict decoder inverts the encoder, zero bytes included, and refuses malformed
 * text.
 */
#include <gtest/gtest.h>

#include "codec/Base64.h"

namespace {

TEST(Base64StrictTest, RoundTripsAndRefusesWhatItDidNotWrite) {
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\0", 3), "AP8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(encodeBase64(c.bytes), c.text);
    EXPECT_EQ(decodeBase64Strict(c.text), c.bytes) << c.text;
  }
  // A length of four is not enough: Z=== and Zg=A have it and fail.
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!AAA", "Zm 9", "=Zg=", "Zg=A"}) {
    EXPECT_FALSE(decodeBase64Strict(bad)) << bad;
  }
}

}  // namespace
