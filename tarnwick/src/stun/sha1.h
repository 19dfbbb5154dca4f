// SHA-1 (FIPS 180-1) and HMAC-SHA1 (RFC 2104) for STUN MESSAGE-INTEGRITY.
// Streaming: init, any number of updates, final. A context holds no
// pointers and may be copied.
#ifndef TARNWICK_STUN_SHA1_H_
#define TARNWICK_STUN_SHA1_H_

#include <cstddef>
#include <cstdint>

#define SHA1_MAC_LEN 20

typedef struct {
  uint32_t state[5];
  uint64_t count;  // bytes hashed so far
  uint8_t buffer[64];
} SHA1_CTX;

void sha1_init(SHA1_CTX* ctx);
void sha1_update(SHA1_CTX* ctx, const uint8_t* data, size_t len);
void sha1_final(SHA1_CTX* ctx, uint8_t digest[SHA1_MAC_LEN]);

typedef struct {
  SHA1_CTX inner;
  SHA1_CTX outer;
} HMAC_SHA1_CTX;

void hmac_sha1_init(HMAC_SHA1_CTX* ctx, const uint8_t* key, size_t key_len);
void hmac_sha1_update(HMAC_SHA1_CTX* ctx, const uint8_t* data, size_t len);
void hmac_sha1_final(HMAC_SHA1_CTX* ctx, uint8_t mac[SHA1_MAC_LEN]);

#endif  // TARNWICK_STUN_SHA1_H_
