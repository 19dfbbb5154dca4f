/*
 * Computes the HMAC-SHA1, the CRC-based fingerprint and the MD5 credential hash used with STUN
 * messages. stun_sha1 describes the message as a list of pieces and hands it to hmac_sha1_pieces,
 * which feeds them to a context kept per thread, so calls on different threads share no OpenSSL
 * state. When OpenSSL fails, the digest functions return false and leave zeros in the output.
 */
#include "tarnwick/stun/stunhmac.h"

#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/params.h>

#include <cstring>

#include "stun/crc32.h"
#include "tarnwick/stun/stunmessage.h"

namespace {

// One HMAC-SHA1 context per thread, set up once: fetching the MAC and its
// digest by name costs more than the MAC of a message. Each message only
// sets its key, which keeps the digest.
class ThreadHmac {
 public:
  ThreadHmac() {
    EVP_MAC* mac = EVP_MAC_fetch(nullptr, OSSL_MAC_NAME_HMAC, nullptr);
    ctx_ = mac != nullptr ? EVP_MAC_CTX_new(mac) : nullptr;
    EVP_MAC_free(mac);  // the context holds its own reference
    char digest[] = OSSL_DIGEST_NAME_SHA1;
    OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                           OSSL_PARAM_construct_end()};
    if (ctx_ != nullptr && EVP_MAC_CTX_set_params(ctx_, params) != 1) {
      EVP_MAC_CTX_free(ctx_);
      ctx_ = nullptr;
    }
  }
  ~ThreadHmac() { EVP_MAC_CTX_free(ctx_); }
  ThreadHmac(const ThreadHmac&) = delete;
  ThreadHmac& operator=(const ThreadHmac&) = delete;
  EVP_MAC_CTX* context() const { return ctx_; }

 private:
  EVP_MAC_CTX* ctx_ = nullptr;
};

bool hmac_sha1_pieces(const uint8_t* key, size_t key_len, const uint8_t* const* data,
                      const size_t* len, size_t n, uint8_t out[20]) {
  // A null key would make OpenSSL reuse the context's previous key.
  static const uint8_t kEmptyKey[1] = {0};
  if (key == nullptr) key = kEmptyKey;
  thread_local ThreadHmac hmac;
  EVP_MAC_CTX* ctx = hmac.context();
  if (ctx == nullptr) return false;
  bool ok = EVP_MAC_init(ctx, key, key_len, nullptr) == 1;
  for (size_t i = 0; ok && i < n; i++) ok = EVP_MAC_update(ctx, data[i], len[i]) == 1;
  size_t out_len = 0;
  ok = ok && EVP_MAC_final(ctx, out, &out_len, 20) == 1 && out_len == 20;
  return ok;
}

// Trailing NULs go first, since they would hide a closing quote. Then one quote is dropped at
// either end: the six bytes "abc" plus NUL shrink to 5, 4 and finally 3. A lone quote ends as
// length 0.
void strip(const uint8_t** s, size_t* len) {
  while (*len > 0 && ((*s)[*len - 1] == '\0')) (*len)--;
  if (*len > 0 && (*s)[0] == '"') {
    (*s)++;
    (*len)--;
  }
  if (*len > 0 && (*s)[*len - 1] == '"') (*len)--;
}

}  // namespace

// Hashes hashed_length in place of bytes 2 and 3, so the message itself is not modified. mi_offset
// must be at least 4, or the third piece's length would wrap.
bool stun_sha1(const uint8_t* msg, size_t mi_offset, uint16_t hashed_length, bool zero_pad,
               const uint8_t* key, size_t key_len, uint8_t sha[20]) {
  static const uint8_t kZeros[64] = {0};
  uint8_t len_field[2] = {static_cast<uint8_t>(hashed_length >> 8),
                          static_cast<uint8_t>(hashed_length)};
  // Fills up to a 64-byte boundary: offset 84 leaves 20 over and gets 44 zeros. The result is at
  // most 63, within kZeros.
  size_t pad = zero_pad && mi_offset % 64 != 0 ? 64 - mi_offset % 64 : 0;
  const uint8_t* data[4] = {msg, len_field, msg + 4, kZeros};
  const size_t len[4] = {2, 2, mi_offset - 4, pad};
  if (hmac_sha1_pieces(key, key_len, data, len, 4, sha)) return true;
  memset(sha, 0, 20);
  return false;
}

// Unlike stun_sha1, this covers the length field as it stands in the buffer.
uint32_t stun_fingerprint(const uint8_t* msg, size_t fp_offset, bool wlm2009) {
  crc_data data[1] = {{msg, fp_offset}};
  return stun_crc32(data, 1, wlm2009) ^ STUN_FINGERPRINT_XOR;
}

// The digest is over username:realm:password, although realm comes first in the parameters.
// Stripping moves the local pointers and leaves the caller's bytes alone.
bool stun_hash_creds(const uint8_t* realm, size_t realm_len, const uint8_t* username,
                     size_t username_len, const uint8_t* password, size_t password_len,
                     uint8_t md5[16]) {
  static const uint8_t kColon = ':';
  strip(&realm, &realm_len);
  strip(&username, &username_len);
  strip(&password, &password_len);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned int out_len = 0;
  bool ok = ctx != nullptr && EVP_DigestInit_ex(ctx, EVP_md5(), nullptr) == 1 &&
            EVP_DigestUpdate(ctx, username, username_len) == 1 &&
            EVP_DigestUpdate(ctx, &kColon, 1) == 1 &&
            EVP_DigestUpdate(ctx, realm, realm_len) == 1 &&
            EVP_DigestUpdate(ctx, &kColon, 1) == 1 &&
            EVP_DigestUpdate(ctx, password, password_len) == 1 &&
            EVP_DigestFinal_ex(ctx, md5, &out_len) == 1 && out_len == 16;
  EVP_MD_CTX_free(ctx);
  if (!ok) memset(md5, 0, 16);
  return ok;
}
