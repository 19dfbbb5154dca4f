// The STUN hashes against published vectors: HMAC-SHA1 (RFC 2202, whose
// long keys also exercise plain SHA-1) through the integrity entry point,
// the long-term key's MD5, and the CRC-32 check values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stun/crc32.h"
#include "tarnwick/stun/stunhmac.h"
#include "stun_test_support.h"

namespace {

using stuntest::hex;

std::vector<uint8_t> bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

// HMAC-SHA1 of data as stun_sha1 computes it: bytes 2-3 go in as the
// hashed length, so with no padding the text is data unchanged.
std::vector<uint8_t> hmac_of(const std::vector<uint8_t>& key, const std::vector<uint8_t>& data,
                             bool zero_pad) {
  std::vector<uint8_t> mac(20);
  uint16_t len_field = static_cast<uint16_t>(data[2] << 8 | data[3]);
  EXPECT_TRUE(stun_sha1(data.data(), data.size(), len_field, zero_pad, key.data(), key.size(),
                        mac.data()));
  return mac;
}

TEST(CryptoTest, IntegrityHmacMatchesRfc2202Vectors) {
  struct Case {
    std::vector<uint8_t> key, data;
    const char* mac;
  } cases[] = {
      {std::vector<uint8_t>(20, 0x0b), bytes("Hi There"), "b617318655057264e28bc0b6fb378c8ef146be00"},
      {bytes("Jefe"), bytes("what do ya want for nothing?"),
       "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {std::vector<uint8_t>(20, 0xaa), std::vector<uint8_t>(50, 0xdd),
       "125d7342b9ac11cd91a39af48aa17b4f63f175d3"},
      {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), std::vector<uint8_t>(50, 0xcd),
       "4c9007f4026250c6bc8414f9bf50c86c2d7235da"},
      {std::vector<uint8_t>(80, 0xaa), bytes("Test Using Larger Than Block-Size Key - Hash Key First"),
       "aa4ae5e15272d00e95705637ce8a3b55ed402112"},
      {std::vector<uint8_t>(80, 0xaa),
       bytes("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
       "e8e99d0f45237d786d6bbaa7965c7808bbff1a91"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(hmac_of(c.key, c.data, false), hex(c.mac)) << c.mac;
  }
}

TEST(CryptoTest, ZeroPaddingHashesTheSameAsExplicitZeros) {
  const std::vector<uint8_t> key = bytes("Jefe");
  for (size_t len : {4, 20, 63, 64, 65, 128, 130}) {
    std::vector<uint8_t> data(len);
    for (size_t i = 0; i < len; i++) data[i] = static_cast<uint8_t>(i * 7 + 1);
    std::vector<uint8_t> padded = data;
    padded.resize((len + 63) / 64 * 64, 0);
    EXPECT_EQ(hmac_of(key, data, true), hmac_of(key, padded, false)) << len;
    if (padded.size() != len) {
      EXPECT_NE(hmac_of(key, data, true), hmac_of(key, data, false)) << len;
    }
  }
}

TEST(CryptoTest, EmptyAndNullKeysGiveTheEmptyKeyMac) {
  // A message may carry an empty key; a null one must hash as empty too.
  const std::vector<uint8_t> head = hex("00010000");
  uint8_t with_key[20], empty[20], null_key[20];
  ASSERT_TRUE(stun_sha1(head.data(), 4, 0, false, reinterpret_cast<const uint8_t*>("k"), 1,
                        with_key));
  ASSERT_TRUE(stun_sha1(head.data(), 4, 0, false, head.data(), 0, empty));
  ASSERT_TRUE(stun_sha1(head.data(), 4, 0, false, nullptr, 0, null_key));
  EXPECT_NE(0, memcmp(with_key, empty, 20));
  EXPECT_EQ(0, memcmp(empty, null_key, 20));
}

TEST(CryptoTest, LongTermKeyIsMd5OfUserRealmPassword) {
  // The published HTTP Digest example: MD5("Mufasa:testrealm@host.com:Circle Of Life").
  const std::vector<uint8_t> want = hex("939e7578ed9e3c518a452acee763bce9");
  struct Case {
    std::string user, realm, password;
  } cases[] = {
      {"Mufasa", "testrealm@host.com", "Circle Of Life"},
      // Quotes around each part and trailing zero bytes are not hashed.
      {"\"Mufasa\"", "\"testrealm@host.com\"", "Circle Of Life"},
      {std::string("Mufasa\0\0", 8), std::string("\"testrealm@host.com\"\0", 21),
       std::string("Circle Of Life\0", 15)},
  };
  for (const Case& c : cases) {
    uint8_t md5[16];
    ASSERT_TRUE(stun_hash_creds(
        reinterpret_cast<const uint8_t*>(c.realm.data()), c.realm.size(),
        reinterpret_cast<const uint8_t*>(c.user.data()), c.user.size(),
        reinterpret_cast<const uint8_t*>(c.password.data()), c.password.size(), md5));
    EXPECT_EQ(std::vector<uint8_t>(md5, md5 + 16), want) << c.user;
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
