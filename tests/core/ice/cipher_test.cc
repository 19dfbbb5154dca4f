// X25519 against RFC 7748 and OpenSSL; tunnel records against OpenSSL's
// AES-128-CBC in both directions and against known records; malformed
// records refused; IVs never handed out twice, unrelated from one record to
// the next, and never made up when the generator fails.
//
// A generator that fails is installed through OpenSSL's RAND_METHOD, which
// 3.0 deprecates but still honours in RAND_bytes.
#define OPENSSL_SUPPRESS_DEPRECATED
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/tunnel/ice/CbcRecord.h"
#include "core/tunnel/ice/KeyAgreement.h"
#include "core/tunnel/ice/RandomBuffer.h"
#include "core/tunnel/ice/TunnelCipher.h"

namespace {

std::vector<std::uint8_t> hex(const std::string& text) {
  std::vector<std::uint8_t> out;
  for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
    out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  }
  return out;
}

std::vector<std::uint8_t> x25519(const std::vector<std::uint8_t>& k, const std::vector<std::uint8_t>& u) {
  std::vector<std::uint8_t> out(32);
  EXPECT_TRUE(curve25519_scalarmult(out.data(), k.data(), u.data()));
  return out;
}

std::vector<std::uint8_t> opensslShared(const std::vector<std::uint8_t>& secret,
                                        const std::vector<std::uint8_t>& peer) {
  EVP_PKEY* mine = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32);
  EVP_PKEY* theirs = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, peer.data(), 32);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(mine, nullptr);
  std::vector<std::uint8_t> out(32);
  std::size_t length = out.size();
  EXPECT_EQ(EVP_PKEY_derive_init(ctx), 1);
  EXPECT_EQ(EVP_PKEY_derive_set_peer(ctx, theirs), 1);
  EXPECT_EQ(EVP_PKEY_derive(ctx, out.data(), &length), 1);
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(mine);
  EVP_PKEY_free(theirs);
  return out;
}

// AES-128-CBC with PKCS#7 through OpenSSL; false when it refuses.
bool opensslCbc(bool encrypt, const std::uint8_t* key, const std::uint8_t* iv,
                const std::vector<std::uint8_t>& in, std::vector<std::uint8_t>* out) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  out->assign(in.size() + 32, 0);
  int n = 0;
  int tail = 0;
  bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, key, iv, encrypt ? 1 : 0) == 1 &&
            EVP_CipherUpdate(ctx, out->data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
            EVP_CipherFinal_ex(ctx, out->data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out->resize(ok ? static_cast<std::size_t>(n + tail) : 0);
  return ok;
}

struct Pair {
  TunnelCipher* a = tunnel_cipher_new();
  TunnelCipher* b = tunnel_cipher_new();
  Pair() {
    EXPECT_EQ(tunnel_cipher_set_peer_key(a, tunnel_cipher_public_key(b)), 0);
    EXPECT_EQ(tunnel_cipher_set_peer_key(b, tunnel_cipher_public_key(a)), 0);
  }
  ~Pair() {
    tunnel_cipher_free(a);
    tunnel_cipher_free(b);
  }
};

// A gateway's side made with OpenSSL alone: its key pair and the record key
// it agrees with a client.
struct RecordCipherPeer {
  std::vector<std::uint8_t> secret = std::vector<std::uint8_t>(32);
  std::vector<std::uint8_t> publicKey = std::vector<std::uint8_t>(32);
  RecordCipherPeer() {
    EXPECT_EQ(RAND_bytes(secret.data(), 32), 1);
    EVP_PKEY* key = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, secret.data(), 32);
    std::size_t length = 32;
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key, publicKey.data(), &length), 1);
    EVP_PKEY_free(key);
  }
  std::vector<std::uint8_t> keyFor(const TunnelCipher* client) const {
    const std::uint8_t* theirs = tunnel_cipher_public_key(client);
    std::vector<std::uint8_t> key = opensslShared(secret, std::vector<std::uint8_t>(theirs, theirs + 32));
    key.resize(16);
    return key;
  }
};

std::vector<std::uint8_t> seal(TunnelCipher* c, const std::vector<std::uint8_t>& plain) {
  std::vector<std::uint8_t> out(tunnel_cipher_encrypted_size(plain.size()));
  std::size_t length = 0;
  EXPECT_NE(tunnel_cipher_crypt(c, TUNNEL_CIPHER_ENCRYPT, plain.data(), plain.size(), out.data(), out.size(), &length), nullptr);
  out.resize(length);
  return out;
}

bool open(TunnelCipher* c, const std::vector<std::uint8_t>& record, std::vector<std::uint8_t>* plain) {
  plain->assign(record.size() + 1, 0);
  std::size_t length = 0;
  bool ok = tunnel_cipher_crypt(c, TUNNEL_CIPHER_DECRYPT, record.data(), record.size(), plain->data(),
                                plain->size(), &length) != nullptr;
  plain->resize(length);
  return ok;
}

TEST(X25519, Rfc7748Vectors) {
  struct Case {
    const char* scalar;
    const char* u;
    const char* out;
  };
  const Case cases[] = {
      {"a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4",
       "e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c",
       "c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552"},
      {"4b66e9d4d1b4673c5ad22691957d6af5c11b6421e0ea01d42ca4169e7918ba0d",
       "e5210f12786811d3f4b7959d0538ae2c31dbe7106fc03c3efc4cd549c715a493",
       "95cbde9476e8907d7aade45cb4b873f88b595a68799fa152e6f8f7647aac7957"},
      // Alice's and Bob's public keys, and their shared secret both ways.
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "0900000000000000000000000000000000000000000000000000000000000000",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f"},
      {"77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a",
       "de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
      {"5dab087e624a8a4b79e17f8b83800ee66f3bb1292618b6fd1c2f8b27ff88e0eb",
       "8520f0098930a754748b7ddcb43ef75a0dbf3a0d26381af4eba4a98eaa9b4e6a",
       "4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(x25519(hex(c.scalar), hex(c.u)), hex(c.out)) << c.scalar;
  }
}

TEST(X25519, IteratedThousandTimes) {
  std::vector<std::uint8_t> k = hex("0900000000000000000000000000000000000000000000000000000000000000");
  std::vector<std::uint8_t> u = k;
  for (int i = 1; i <= 1000; ++i) {
    std::vector<std::uint8_t> next = x25519(k, u);
    u = k;
    k = next;
    if (i == 1) {
      EXPECT_EQ(k, hex("422c8e7a6227d7bca1350b3e2bb7279f7897b87bb6854b783c60e80311ae3079"));
    }
  }
  EXPECT_EQ(k, hex("684cf59ba83309552800ef566f2f4d3c1c3887c49360e3875f2eb94d99532c51"));
}

TEST(X25519, AgreesWithOpenSSLOnRandomKeys) {
  for (int round = 0; round < 32; ++round) {
    std::vector<std::uint8_t> secret(32);
    std::vector<std::uint8_t> point(32);
    ASSERT_EQ(RAND_bytes(secret.data(), 32), 1);
    ASSERT_EQ(RAND_bytes(point.data(), 32), 1);
    point[31] &= 0x7F;  // OpenSSL and the RFC ignore the top bit alike
    EXPECT_EQ(x25519(secret, point), opensslShared(secret, point)) << round;
  }
}

TEST(X25519, SmallOrderPointsGiveNoSecret) {
  const std::vector<std::uint8_t> scalar =
      hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4");
  const char* points[] = {
      "0000000000000000000000000000000000000000000000000000000000000000",
      "0100000000000000000000000000000000000000000000000000000000000000",
      "e0eb7a7c3b41b8ae1656e3faf19fc46ada098deb9c32b1fd866205165f49b800",
      "ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f",
  };
  for (const char* point : points) {
    std::vector<std::uint8_t> out(32, 0xAA);
    EXPECT_FALSE(curve25519_scalarmult(out.data(), scalar.data(), hex(point).data())) << point;
    EXPECT_EQ(out, std::vector<std::uint8_t>(32, 0)) << point;
  }
}

// Records sealed by the earlier implementation of this cipher with a fixed
// secret, the RFC 7748 key of Bob as the gateway's, and fixed IVs: the same
// key, IV and plaintext give the same bytes, and they open again.
TEST(TunnelCipher, KnownRecords) {
  const std::vector<std::uint8_t> secret =
      hex("0b30557a9fc4e90e33587da2c7ec11365b80a5caef14395e83a8cdf2173c6186");
  const std::vector<std::uint8_t> gateway =
      hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f");
  std::vector<std::uint8_t> key = x25519(secret, gateway);
  key.resize(16);
  ASSERT_EQ(key, hex("f1d7f70cf36aaf193faee4fb354560b5"));
  const std::pair<std::size_t, const char*> cases[] = {
      {0, "abd0f51a3f6489aed3f81d42678cb1d6ac2f2006b168882de776c312f923f081"},
      {1, "fb20456a8fb4d9fe23486d92b7dc01266e495a2c66e463c84bd1c04424fb3702"},
      {15, "4b7095badf04294e7398bde2072c51762acbb461cb3afef310f7c415da6f05e7"},
      {16, "9bc0e50a2f54799ec3e80d32577ca1c68ae6fd5aecd5df47baa5424abe65d0e8"
           "9b87cd13cca057876ab6993f6c9784c9"},
      {17, "eb10355a7fa4c9ee13385d82a7ccf1161baca42bb12d094f4a21e641c04b73af"
           "939536f6caf5e04d375149f022e7b38e"},
      {40, "3b6085aacff4193e6388add2f71c41662fc4d1bc6158c31b7fe8790c51fccb6c"
           "2294196509ed22d4b011c765a8457147c3ffb1135f1a3f699a1443dc0ec3cde0"},
  };
  CbcRecord records;
  ASSERT_TRUE(records.setKey(key.data()));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first);
    std::vector<std::uint8_t> plain(c.first);
    for (std::size_t i = 0; i < plain.size(); ++i) plain[i] = static_cast<std::uint8_t>('a' + i % 26);
    const std::vector<std::uint8_t> expected = hex(c.second);
    std::vector<std::uint8_t> record(tunnel_cipher_encrypted_size(plain.size()));
    ASSERT_TRUE(records.seal(expected.data(), plain.data(), plain.size(), record.data()));
    EXPECT_EQ(record, expected);
    std::vector<std::uint8_t> back(expected.size() - 16);
    ASSERT_EQ(records.open(expected.data(), expected.size(), back.data()), static_cast<long>(plain.size()));
    back.resize(plain.size());
    EXPECT_EQ(back, plain);
  }
}

TEST(TunnelCipher, IvsAreNeverRepeatedAcrossRefills) {
  RandomBuffer ivs;
  std::set<std::vector<std::uint8_t>> seen;
  const std::size_t count = 3 * RandomBuffer::kSize / 16 + 5;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<std::uint8_t> iv(16);
    ASSERT_TRUE(ivs.take(iv.data(), iv.size()));
    seen.insert(iv);
  }
  EXPECT_EQ(seen.size(), count);
  // Records of one context carry different IVs, whatever their size.
  Pair pair;
  std::set<std::vector<std::uint8_t>> recordIvs;
  for (std::size_t size = 0; size < 300; ++size) {
    std::vector<std::uint8_t> record = seal(pair.a, std::vector<std::uint8_t>(size, 1));
    ASSERT_GE(record.size(), 32u);
    recordIvs.insert(std::vector<std::uint8_t>(record.begin(), record.begin() + 16));
  }
  EXPECT_EQ(recordIvs.size(), 300u);
  std::uint8_t big[RandomBuffer::kSize + 1];
  EXPECT_FALSE(ivs.take(big, sizeof(big)));
}

// 128-bit big-endian difference b - a, as two 64-bit halves.
std::pair<std::uint64_t, std::uint64_t> difference(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint64_t high = 0, low = 0, borrow = 0;
  for (int i = 15; i >= 0; --i) {
    const int d = b[i] - a[i] - static_cast<int>(borrow);
    borrow = d < 0 ? 1 : 0;
    const std::uint64_t byte = static_cast<std::uint64_t>(d + (d < 0 ? 256 : 0));
    if (i >= 8) {
      low |= byte << (8 * (15 - i));
    } else {
      high |= byte << (8 * (7 - i));
    }
  }
  return {high, low};
}

// Within 2^32 of each other either way, read big- or little-endian: what a
// counter or a step from the last IV would give.
bool nearby(const std::uint8_t* a, const std::uint8_t* b) {
  std::uint8_t ra[16], rb[16];
  for (int i = 0; i < 16; ++i) {
    ra[i] = a[15 - i];
    rb[i] = b[15 - i];
  }
  for (auto d : {difference(a, b), difference(b, a), difference(ra, rb), difference(rb, ra)}) {
    if (d.first == 0 && d.second < (1ull << 32)) return true;
  }
  return false;
}

// The largest plaintext whose record, after the kind byte, fits one UDP
// datagram.
std::size_t largestRecordPlaintext() {
  std::size_t length = 65507;
  while (1 + tunnel_cipher_encrypted_size(length) > 65507) --length;
  return length;
}

// Records sealed one after another on one context, with opening on the same
// context in between (as a tunnel does), are each what a fresh one-shot
// AES-128-CBC gives with the record's IV and the agreed key: nothing of one
// record's chaining or padding carries into the next.
TEST(TunnelCipher, ConsecutiveRecordsMatchOneShotCipher) {
  TunnelCipher* client = tunnel_cipher_new();
  RecordCipherPeer gateway;
  ASSERT_EQ(tunnel_cipher_set_peer_key(client, gateway.publicKey.data()), 0);
  const std::vector<std::uint8_t> key = gateway.keyFor(client);
  const std::size_t lengths[] = {0, 1, 15, 16, 17, 1400, largestRecordPlaintext(), 1400, 17, 0, 31};
  std::vector<std::uint8_t> previousIv;
  for (int round = 0; round < 2; ++round) {
    for (std::size_t length : lengths) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(length));
      std::vector<std::uint8_t> plain(length);
      RAND_bytes(plain.data(), static_cast<int>(length));
      const std::vector<std::uint8_t> record = seal(client, plain);
      ASSERT_EQ(record.size(), tunnel_cipher_encrypted_size(length));
      std::vector<std::uint8_t> expected;
      ASSERT_TRUE(opensslCbc(true, key.data(), record.data(), plain, &expected));
      EXPECT_EQ(std::vector<std::uint8_t>(record.begin() + 16, record.end()), expected);
      if (!previousIv.empty()) {
        EXPECT_FALSE(nearby(previousIv.data(), record.data()));
      }
      previousIv.assign(record.begin(), record.begin() + 16);
      // A record from the gateway opened in between on the same context.
      std::uint8_t iv[16];
      RAND_bytes(iv, sizeof(iv));
      std::vector<std::uint8_t> incoming;
      ASSERT_TRUE(opensslCbc(true, key.data(), iv, plain, &incoming));
      incoming.insert(incoming.begin(), iv, iv + 16);
      std::vector<std::uint8_t> back;
      ASSERT_TRUE(open(client, incoming, &back));
      EXPECT_EQ(back, plain);
    }
  }
  tunnel_cipher_free(client);
}

TEST(TunnelCipher, ConsecutiveIvsAreUnrelated) {
  Pair pair;
  std::vector<std::uint8_t> previous;
  for (int i = 0; i < 2000; ++i) {
    const std::vector<std::uint8_t> record = seal(pair.a, std::vector<std::uint8_t>(1400, 7));
    ASSERT_EQ(record.size(), 1424u);
    if (!previous.empty()) {
      ASSERT_FALSE(nearby(previous.data(), record.data())) << i;
    }
    previous.assign(record.begin(), record.begin() + 16);
  }
}

// A generator that writes zeros and then reports failure.
int zerosThenFail(unsigned char* out, int length) {
  std::memset(out, 0, static_cast<std::size_t>(length));
  return 0;
}

const RAND_METHOD failingGenerator = {nullptr, zerosThenFail, nullptr, nullptr, zerosThenFail, nullptr};

// Installs the failing generator for its lifetime.
class GeneratorFailure {
 public:
  GeneratorFailure() : saved_(RAND_get_rand_method()) { RAND_set_rand_method(&failingGenerator); }
  ~GeneratorFailure() { RAND_set_rand_method(saved_); }

 private:
  const RAND_METHOD* saved_;
};

TEST(TunnelCipher, GeneratorFailureIsAnErrorNeverAnIv) {
  RandomBuffer ivs;
  std::uint8_t first[16];
  ASSERT_TRUE(ivs.take(first, sizeof(first)));
  Pair pair;
  const std::vector<std::uint8_t> plain(100, 3);
  {
    GeneratorFailure failing;
    std::uint8_t out[RandomBuffer::kSize];
    std::memset(out, 0xA5, sizeof(out));
    // More than is left asks the generator: refused, out untouched.
    EXPECT_FALSE(ivs.take(out, sizeof(out)));
    EXPECT_EQ(out[0], 0xA5);
    EXPECT_EQ(out[sizeof(out) - 1], 0xA5);
    // A fresh tunnel context has no IVs yet: nothing is sealed.
    std::vector<std::uint8_t> record(tunnel_cipher_encrypted_size(plain.size()));
    std::size_t length = 1;
    EXPECT_EQ(tunnel_cipher_crypt(pair.a, TUNNEL_CIPHER_ENCRYPT, plain.data(), plain.size(), record.data(),
                                  record.size(), &length), nullptr);
    EXPECT_EQ(length, 0u);
  }
  // What the failed refill may have left in the buffer is never handed out.
  const std::vector<std::uint8_t> zeros(16, 0);
  for (std::size_t i = 0; i < RandomBuffer::kSize / 16; ++i) {
    std::vector<std::uint8_t> iv(16);
    ASSERT_TRUE(ivs.take(iv.data(), iv.size()));
    ASSERT_NE(iv, zeros) << i;
  }
  // With the generator back, sealing works again.
  std::vector<std::uint8_t> back;
  ASSERT_TRUE(open(pair.b, seal(pair.a, plain), &back));
  EXPECT_EQ(back, plain);
}

TEST(TunnelCipher, EncryptedSizes) {
  const std::pair<std::size_t, std::size_t> cases[] = {{0, 32}, {15, 32}, {16, 48}, {17, 48}, {1419, 1440}};
  for (const auto& c : cases) EXPECT_EQ(tunnel_cipher_encrypted_size(c.first), c.second) << c.first;
}

TEST(TunnelCipher, NothingIsEncryptedBeforeAKeyIsAgreed) {
  TunnelCipher* c = tunnel_cipher_new();
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(tunnel_cipher_has_peer_key(c));
  std::size_t length = 1;
  const std::uint8_t byte = 0;
  // No key agreed: nothing is encrypted.
  EXPECT_EQ(tunnel_cipher_crypt(c, TUNNEL_CIPHER_ENCRYPT, &byte, 1, nullptr, 0, &length), nullptr);
  EXPECT_EQ(length, 0u);
  tunnel_cipher_free(c);
}

TEST(TunnelCipher, AllZeroSharedSecretIsRefused) {
  TunnelCipher* c = tunnel_cipher_new();
  // Points of small order give an all-zero secret: 0 and 1.
  std::uint8_t zero[32] = {0};
  std::uint8_t one[32] = {1};
  EXPECT_EQ(tunnel_cipher_set_peer_key(c, zero), -1);
  EXPECT_EQ(tunnel_cipher_set_peer_key(c, one), -1);
  EXPECT_FALSE(tunnel_cipher_has_peer_key(c));
  tunnel_cipher_free(c);
}

TEST(TunnelCipher, RecordsOpenBothWaysAndWithOpenSSL) {
  Pair pair;
  RecordCipherPeer gateway;
  TunnelCipher* client = tunnel_cipher_new();
  ASSERT_EQ(tunnel_cipher_set_peer_key(client, gateway.publicKey.data()), 0);
  const std::vector<std::uint8_t> key = gateway.keyFor(client);

  for (std::size_t size : {0u, 1u, 15u, 16u, 17u, 1419u, 4096u}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> plain(size);
    RAND_bytes(plain.data(), static_cast<int>(size));
    std::vector<std::uint8_t> back;
    // Between two of our contexts.
    std::vector<std::uint8_t> record = seal(pair.a, plain);
    ASSERT_EQ(record.size(), tunnel_cipher_encrypted_size(size));
    ASSERT_TRUE(open(pair.b, record, &back));
    EXPECT_EQ(back, plain);
    // The client's record opened by OpenSSL.
    record = seal(client, plain);
    std::vector<std::uint8_t> body(record.begin() + 16, record.end());
    ASSERT_TRUE(opensslCbc(false, key.data(), record.data(), body, &back));
    EXPECT_EQ(back, plain);
    // OpenSSL's record opened by the client.
    std::uint8_t iv[16];
    RAND_bytes(iv, 16);
    std::vector<std::uint8_t> sealed;
    ASSERT_TRUE(opensslCbc(true, key.data(), iv, plain, &sealed));
    sealed.insert(sealed.begin(), iv, iv + 16);
    ASSERT_TRUE(open(client, sealed, &back));
    EXPECT_EQ(back, plain);
  }
  tunnel_cipher_free(client);
}

TEST(TunnelCipher, MalformedRecordsAreRefused) {
  Pair pair;
  TunnelCipher* stranger = tunnel_cipher_new();
  TunnelCipher* strangerPeer = tunnel_cipher_new();
  ASSERT_EQ(tunnel_cipher_set_peer_key(stranger, tunnel_cipher_public_key(strangerPeer)), 0);
  std::vector<std::uint8_t> plain(100, 0x5A);
  std::vector<std::uint8_t> good = seal(pair.a, plain);
  auto lastBlockPadding = [&](std::uint8_t pad, std::uint8_t fill) {
    // A record whose decrypted last block ends in the given padding.
    std::vector<std::uint8_t> block(16, fill);
    block[15] = pad;
    std::vector<std::uint8_t> record = seal(pair.a, block);
    record.resize(record.size() - 16);  // drop the full padding block
    return record;
  };
  struct Case {
    const char* name;
    std::vector<std::uint8_t> record;
  };
  std::vector<Case> cases = {
      {"empty", {}},
      {"IV alone", std::vector<std::uint8_t>(good.begin(), good.begin() + 16)},
      {"not whole blocks", std::vector<std::uint8_t>(good.begin(), good.begin() + 40)},
      {"one byte short", std::vector<std::uint8_t>(good.begin(), good.end() - 1)},
      {"pad of zero", lastBlockPadding(0, 7)},
      {"pad above 16", lastBlockPadding(17, 17)},
      {"pad bytes differ", lastBlockPadding(4, 9)},
  };
  for (const Case& c : cases) {
    std::vector<std::uint8_t> back;
    EXPECT_FALSE(open(pair.b, c.record, &back)) << c.name;
    EXPECT_TRUE(back.empty()) << c.name;
  }
  // Records carry no MAC: one under another key opens only when its
  // decrypted padding holds by chance (about 1 in 256), and never to the
  // plaintext.
  int opened = 0;
  for (int i = 0; i < 64; i++) {
    std::vector<std::uint8_t> back;
    if (!open(pair.b, seal(stranger, plain), &back)) {
      EXPECT_TRUE(back.empty());
      continue;
    }
    opened++;
    EXPECT_NE(back, plain);
  }
  EXPECT_LE(opened, 8);
  // Too small an output buffer is refused, not overrun.
  std::vector<std::uint8_t> small(good.size() - 17);
  std::size_t length = 1;
  EXPECT_EQ(tunnel_cipher_crypt(pair.b, TUNNEL_CIPHER_DECRYPT, good.data(), good.size(), small.data(),
                                small.size(), &length), nullptr);
  EXPECT_EQ(tunnel_cipher_crypt(pair.a, TUNNEL_CIPHER_ENCRYPT, plain.data(), plain.size(), small.data(),
                                small.size(), &length), nullptr);
  EXPECT_EQ(length, 0u);
  tunnel_cipher_free(stranger);
  tunnel_cipher_free(strangerPeer);
}

}  // namespace
