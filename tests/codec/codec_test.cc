/*
 * Checks Base64 encoding, the lenient decoder and the MD5 class against published vectors and edge
 * cases. Small helpers adapt std::string to the byte-pointer interfaces; md5Hex also keeps the
 * order a digest needs, updates first, then finalize, then the hex text. The misuse test breaks
 * that order on purpose and captures stderr to read the complaints.
 */
#include <gtest/gtest.h>

#include <string>

#include "codec/Base64.h"
#include "codec/MD5.h"

namespace {

std::string encode(const std::string& s) {
  return encodeBase64(reinterpret_cast<const unsigned char*>(s.data()), s.size());
}

TEST(Base64Test, PublishedVectorsBothWays) {
  // RFC 4648 section 10.
  const struct {
    std::string plain, encoded;
  } cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"abc", "YWJj"},
      {"ab", "YWI="},   {"Aladdin:open sesame", "QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plain);
    EXPECT_EQ(encode(c.plain), c.encoded);
    EXPECT_EQ(decodeBase64(c.encoded), c.plain);
  }
}

TEST(Base64Test, DecodingStopsAtPaddingOrForeignCharacter) {
  // YW carries twelve bits, 011000 010110: the first eight are 0x61, the letter a, and the last
  // four are dropped.
  const struct {
    std::string text, bytes;
  } cases[] = {
      {"YW", "a"},            // final group of two gives one byte
      {"YWI", "ab"},          // of three, two bytes
      {"Y!Jj", ""},           // stops at '!', a lone character gives nothing
      {"YWJj YWJj", "abc"},   // a blank is foreign too
      {"YWI=YWJj", "ab"},     // nothing after the first '='
      {"+/+/", std::string("\xfb\xff\xbf", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(decodeBase64(c.text), c.bytes);
  }
}

TEST(Base64Test, EveryByteValueRoundTrips) {
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and so on take turns at no padding,
  // two signs and one.
  for (std::size_t len = 0; len <= all.size(); len += 37) {
    std::string part = all.substr(0, len);
    std::string text = encode(part);
    EXPECT_EQ(text.size() % 4, 0u);
    EXPECT_EQ(text.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/="),
              std::string::npos);
    EXPECT_EQ(decodeBase64(text), part);
  }
}

// The piece size must be above 0, or the loop would never advance. Empty input skips the loop, so
// the digest is finalized without a single update.
std::string md5Hex(const std::string& s, std::size_t piece) {
  MD5 md5;
  for (std::size_t i = 0; i < s.size(); i += piece) {
    // The last piece may be shorter: 26 bytes in pieces of 7 go in as 7, 7, 7 and 5.
    std::size_t n = std::min(piece, s.size() - i);
    md5.update(reinterpret_cast<const unsigned char*>(s.data() + i), n);
  }
  md5.finalize();
  // The std::string is built before the temporary that hex_digest returns is destroyed.
  return md5.hex_digest().get();
}

TEST(MD5Test, RfcTestSuiteInWholeAndInPieces) {
  // RFC 1321 appendix A.5.
  const struct {
    std::string input, hex;
  } cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : cases) {
    // MD5 works on blocks of 64 bytes. For the 80-byte input, pieces of 7 straddle the block's
    // end, 64 fills it exactly and leaves 16, and 1000 passes everything in one update.
    for (std::size_t piece : {1, 7, 64, 1000}) {
      SCOPED_TRACE(c.input + " in pieces of " + std::to_string(piece));
      EXPECT_EQ(md5Hex(c.input, piece), c.hex);
    }
  }
}

TEST(MD5Test, MisuseIsReportedAndChangesNothing) {
  MD5 md5;
  testing::internal::CaptureStderr();
  EXPECT_STREQ(md5.hex_digest().get(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::hex_digest:  Can't get digest if you haven't finalized the digest!\n");

  md5.update(reinterpret_cast<const unsigned char*>("abc"), 3);
  md5.finalize();
  testing::internal::CaptureStderr();
  md5.update(reinterpret_cast<const unsigned char*>("x"), 1);
  md5.update(reinterpret_cast<const unsigned char*>("y"), 1);
  md5.finalize();
  EXPECT_EQ(testing::internal::GetCapturedStderr(),
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::update:  Can't update a finalized digest!\n"
            "MD5::finalize:  Already finalized this digest!\n");
  // Still the digest of abc alone: the refused x and y left no trace, nor did the early request
  // for a digest.
  EXPECT_STREQ(md5.hex_digest().get(), "900150983cd24fb0d6963f7d28e17f72");
}

}  // namespace
