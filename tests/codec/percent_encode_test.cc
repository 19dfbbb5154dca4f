/*
 * Checks that percentEncode escapes bytes as uppercase hex, with space as %20, not a plus.
 */
#include "codec/PercentEncode.h"

#include <gtest/gtest.h>

namespace {

TEST(PercentEncodeTest, UnreservedStayEverythingElseIsEscaped) {
  EXPECT_EQ(percentEncode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percentEncode("CAM 7/x"), "CAM%207%2Fx");
  EXPECT_EQ(percentEncode("a+b&c=d?e#f%"), "a%2Bb%26c%3Dd%3Fe%23f%25");
  EXPECT_EQ(percentEncode("user@example.org"), "user%40example.org");
  // The explicit length keeps the leading NUL from ending the string.
  EXPECT_EQ(percentEncode(std::string("\x00\xff\n", 3)), "%00%FF%0A");
  EXPECT_EQ(percentEncode(""), "");
}

}  // namespace
