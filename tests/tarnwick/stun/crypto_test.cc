// Our SHA-1, HMAC-SHA1, MD5 and CRC-32 against OpenSSL and the published
// check values, over lengths that cross every block boundary.
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/md5.h>
#include <openssl/sha.h>

#include <random>
#include <vector>

#include "stun/crc32.h"
#include "stun/md5.h"
#include "stun/sha1.h"
#include "stun_test_support.h"

namespace {

std::vector<uint8_t> random_bytes(std::mt19937* rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>((*rng)());
  return v;
}

TEST(CryptoTest, Sha1AndMd5MatchOpenSslInOneOrManyPieces) {
  std::mt19937 rng(5);
  for (size_t len = 0; len < 300; len++) {
    std::vector<uint8_t> data = random_bytes(&rng, len);
    uint8_t want_sha[SHA_DIGEST_LENGTH], want_md5[MD5_DIGEST_LENGTH];
    SHA1(data.data(), len, want_sha);
    EVP_Digest(data.data(), len, want_md5, nullptr, EVP_md5(), nullptr);

    // Feed in uneven pieces to exercise the block buffering.
    SHA1_CTX sha;
    MD5_CTX_T md5;
    sha1_init(&sha);
    md5_init(&md5);
    size_t piece = 1 + len % 7;
    for (size_t off = 0, n = 0; off < len; off += n) {
      n = std::min(piece, len - off);
      sha1_update(&sha, data.data() + off, n);
      md5_update(&md5, data.data() + off, n);
      piece = piece * 3 % 71 + 1;
    }
    uint8_t got_sha[SHA1_MAC_LEN], got_md5[MD5_DIGEST_LEN];
    sha1_final(&sha, got_sha);
    md5_final(&md5, got_md5);
    ASSERT_EQ(0, memcmp(got_sha, want_sha, sizeof(got_sha))) << "sha1 length " << len;
    ASSERT_EQ(0, memcmp(got_md5, want_md5, sizeof(got_md5))) << "md5 length " << len;
  }
}

TEST(CryptoTest, HmacSha1MatchesOpenSslForShortAndLongKeys) {
  std::mt19937 rng(7);
  for (size_t key_len : {0, 1, 16, 20, 63, 64, 65, 200}) {
    for (size_t len : {0, 20, 55, 56, 64, 119, 500}) {
      // One spare byte keeps data() non-null for the empty key.
      std::vector<uint8_t> key = random_bytes(&rng, key_len + 1);
      std::vector<uint8_t> data = random_bytes(&rng, len);
      uint8_t want[SHA1_MAC_LEN];
      unsigned int want_len = 0;
      HMAC(EVP_sha1(), key.data(), static_cast<int>(key_len), data.data(), len, want, &want_len);
      HMAC_SHA1_CTX ctx;
      hmac_sha1_init(&ctx, key.data(), key_len);
      hmac_sha1_update(&ctx, data.data(), len / 2);
      hmac_sha1_update(&ctx, data.data() + len / 2, len - len / 2);
      uint8_t got[SHA1_MAC_LEN];
      hmac_sha1_final(&ctx, got);
      ASSERT_EQ(want_len, sizeof(got));
      EXPECT_EQ(0, memcmp(got, want, sizeof(got))) << "key " << key_len << " data " << len;
    }
  }
}

TEST(CryptoTest, Crc32CheckValueAndPiecewiseInput) {
  const uint8_t check[] = "123456789";
  crc_data whole[1] = {{check, 9}};
  EXPECT_EQ(stun_crc32(whole, 1, false), 0xCBF43926u);
  crc_data pieces[3] = {{check, 2}, {check + 2, 0}, {check + 2, 7}};
  EXPECT_EQ(stun_crc32(pieces, 3, false), 0xCBF43926u);
  EXPECT_EQ(stun_crc32(nullptr, 0, false), 0u);
}

TEST(CryptoTest, Wlm2009VariantDiffersOnlyThroughTableEntry5A) {
  // For one byte b the table index is (0xFF ^ b): only 0xA5 reaches 0x5A.
  for (int b = 0; b < 256; b++) {
    uint8_t byte = static_cast<uint8_t>(b);
    crc_data d[1] = {{&byte, 1}};
    uint32_t standard = stun_crc32(d, 1, false);
    uint32_t variant = stun_crc32(d, 1, true);
    if (b == 0xA5) {
      EXPECT_NE(standard, variant);
    } else {
      EXPECT_EQ(standard, variant) << b;
    }
  }
}

}  // namespace
