// The gateway's record cipher keeps a keyed context per thread and
// direction: records of several tunnels, and records under a key given
// whole, interleaved on one thread, are each AES-128-CBC under their own key
// (a one-shot OpenSSL call with the record's IV gives the same bytes) and
// open only for their own peer.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "record_cipher.h"

using testbed::RecordCipher;

namespace {

// AES-128-CBC without padding through a fresh OpenSSL context; empty when
// OpenSSL refuses.
std::string oneShotCbc(bool encrypt, const std::string& key, const std::string& iv, const std::string& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  std::string out(in.size() + 16, '\0');
  int n = 0;
  int tail = 0;
  auto u = [](const std::string& s) { return reinterpret_cast<const unsigned char*>(s.data()); };
  auto o = reinterpret_cast<unsigned char*>(&out[0]);
  const bool ok = EVP_CipherInit_ex(ctx, EVP_aes_128_cbc(), nullptr, u(key), u(iv), encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
                  EVP_CipherUpdate(ctx, o, &n, u(in), static_cast<int>(in.size())) == 1 &&
                  EVP_CipherFinal_ex(ctx, o + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<size_t>(n + tail) : 0);
  return out;
}

// A client's cipher and its peer's, agreed with each other.
struct Tunnel {
  RecordCipher client;
  RecordCipher peer;
  Tunnel() {
    EXPECT_TRUE(client.agree(peer.publicKey()));
    EXPECT_TRUE(peer.agree(client.publicKey()));
  }
};

TEST(RecordCipher, InterleavedKeysOnOneThread) {
  Tunnel tunnels[3];
  const std::string givenKey(16, 'k');
  for (int round = 0; round < 3; ++round) {
    for (size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(std::to_string(round) + "/" + std::to_string(i));
      const std::string plain(100 * i + static_cast<size_t>(round), static_cast<char>('a' + i));
      const std::string record = tunnels[i].client.seal(plain);
      ASSERT_EQ(record.size(), (plain.size() / 16 + 2) * 16);
      // The body is the padded plaintext under this tunnel's key.
      const std::string body =
          oneShotCbc(false, tunnels[i].client.aesKey(), record.substr(0, 16), record.substr(16));
      ASSERT_EQ(body.size(), record.size() - 16);
      EXPECT_EQ(body.substr(0, plain.size()), plain);
      std::string back;
      ASSERT_TRUE(tunnels[i].peer.open(record, &back));
      EXPECT_EQ(back, plain);
      // A record under a key given whole, between two of the tunnels'.
      const std::string block(16, static_cast<char>(i));
      const std::string made = RecordCipher::sealBlocks(givenKey, block);
      ASSERT_EQ(made.size(), 32u);
      EXPECT_EQ(made.substr(16), oneShotCbc(true, givenKey, made.substr(0, 16), block));
      // The peer's answer, opened by the client.
      const std::string answer = tunnels[i].peer.seal(plain + "!");
      ASSERT_TRUE(tunnels[i].client.open(answer, &back));
      EXPECT_EQ(back, plain + "!");
    }
  }
}

// Records sealed in place together, as the gateway seals a batch: runs
// shorter, longer and as long as the records that share the AES, lengths
// that differ within one run, each the lead, its own IV and the padded
// plaintext under the key, as OpenSSL makes it.
TEST(RecordCipher, RecordsSealedTogetherAreEachOneRecord) {
  Tunnel tunnel;
  const std::string lead = "\xfc";
  const std::vector<std::vector<size_t>> runs = {
      {0}, {15, 16, 17}, std::vector<size_t>(8, 1400), std::vector<size_t>(9, 1400),
      {1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 1400, 52},
      {31, 1400, 1, 700, 1400, 64, 1399, 1401, 0, 33, 1400, 5}};
  for (const std::vector<size_t>& lengths : runs) {
    std::vector<std::string> plains, texts;
    for (size_t i = 0; i < lengths.size(); ++i) plains.emplace_back(lengths[i], static_cast<char>('A' + i));
    texts = plains;
    std::vector<std::string*> pointers;
    for (std::string& t : texts) pointers.push_back(&t);
    std::unique_ptr<bool[]> sealed(new bool[texts.size()]);
    tunnel.peer.sealInPlace(pointers.data(), pointers.size(), lead, sealed.get());
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(std::to_string(lengths.size()) + " records, " + std::to_string(i));
      ASSERT_TRUE(sealed[i]);
      const size_t pad = 16 - plains[i].size() % 16;
      ASSERT_EQ(texts[i].size(), lead.size() + 16 + plains[i].size() + pad);
      EXPECT_EQ(texts[i].substr(0, lead.size()), lead);
      const std::string record = texts[i].substr(lead.size());
      EXPECT_EQ(record.substr(16), oneShotCbc(true, tunnel.peer.aesKey(), record.substr(0, 16),
                                              plains[i] + std::string(pad, static_cast<char>(pad))));
      std::string back;
      ASSERT_TRUE(tunnel.client.open(record, &back));
      EXPECT_EQ(back, plains[i]);
    }
  }
}

}  // namespace
