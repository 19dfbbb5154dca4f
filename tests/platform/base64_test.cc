/*
 * Checks that encoding and strict decoding agree for every padding length, and that malformed text
 * is refused.
 */
#include "Base64.h"

#include <gtest/gtest.h>

namespace platform {
namespace {

TEST(Base64Test, RoundTripsAndDecodesStrictly) {
  // The last case passes the length 3 because a plain literal would end at its first NUL.
  const struct {
    std::string bytes, text;
  } cases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {std::string("\0\xff\0", 3), "AP8A"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(base64Encode(c.bytes), c.text);
    EXPECT_EQ(base64Decode(c.text), c.bytes) << c.text;
  }
  for (const char* bad : {"Zg=", "Z===", "Zg==Zg==", "Zm9v!AAA", "Zm 9", "=Zg="}) {
    EXPECT_FALSE(base64Decode(bad)) << bad;
  }
}

}  // namespace
}  // namespace platform
