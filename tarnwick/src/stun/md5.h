// MD5 (RFC 1321), used only to derive the STUN long-term credential key
// MD5(username ":" realm ":" password). Streaming: init, updates, final.
#ifndef TARNWICK_STUN_MD5_H_
#define TARNWICK_STUN_MD5_H_

#include <cstddef>
#include <cstdint>

#define MD5_DIGEST_LEN 16

typedef struct {
  uint32_t state[4];
  uint64_t count;  // bytes hashed so far
  uint8_t buffer[64];
} MD5_CTX_T;

void md5_init(MD5_CTX_T* ctx);
void md5_update(MD5_CTX_T* ctx, const uint8_t* data, size_t len);
void md5_final(MD5_CTX_T* ctx, uint8_t digest[MD5_DIGEST_LEN]);

#endif  // TARNWICK_STUN_MD5_H_
