/*
 * Hashes a byte stream to a 16-byte MD5 digest. The context goes through init, updates and final;
 * block_hash cuts the input into 64-byte blocks and hands each to md5_block, which mixes it into
 * the four state words. Final pads through the same path and so changes the context, which needs a
 * new init before the next hash.
 */
#include "stun/md5.h"

#include "stun/block_hash.h"

#include <cmath>
#include <cstring>

namespace {

struct Md5Constants {
  uint32_t k[64];
  Md5Constants() {
    // K[i] = floor(|sin(i + 1)| * 2^32), exact in IEEE double precision.
    for (int i = 0; i < 64; i++) {
      k[i] = static_cast<uint32_t>(std::floor(std::fabs(std::sin(i + 1.0)) * 4294967296.0));
    }
  }
};

const uint32_t* md5_k() {
  // Built on the first call and shared afterwards; C++ makes the initialization of a local static
  // thread-safe.
  static const Md5Constants constants;
  return constants.k;
}

const int kShift[64] = {7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22, 7, 12, 17, 22,
                        5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20, 5, 9,  14, 20,
                        4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23, 4, 11, 16, 23,
                        6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21, 6, 10, 15, 21};

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

void md5_block(uint32_t state[4], const uint8_t block[64]) {
  const uint32_t* k = md5_k();
  uint32_t m[16];
  for (int i = 0; i < 16; i++) {
    const uint8_t* p = block + 4 * i;
    // MD5 reads its words little-endian: bytes 01 02 03 04 give 0x04030201.
    m[i] = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  }
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
  for (int i = 0; i < 64; i++) {
    uint32_t f;
    int g;
    if (i < 16) {
      f = (b & c) | (~b & d);
      g = i;
    } else if (i < 32) {
      f = (d & b) | (~d & c);
      // Each round visits all 16 words once in its own order: here i = 16, 17, 18 read words 1, 6,
      // 11.
      g = (5 * i + 1) % 16;
    } else if (i < 48) {
      f = b ^ c ^ d;
      g = (3 * i + 5) % 16;
    } else {
      f = c ^ (b | ~d);
      g = (7 * i) % 16;
    }
    // f has to take in the old a before the four variables shift round.
    f += a + k[i] + m[g];
    a = d;
    d = c;
    c = b;
    b += rol(f, kShift[i]);
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
}

}  // namespace

void md5_init(MD5_CTX_T* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->count = 0;
}

void md5_update(MD5_CTX_T* ctx, const uint8_t* data, size_t len) {
  block_hash::update(ctx->state, &ctx->count, ctx->buffer, data, len, md5_block);
}

void md5_final(MD5_CTX_T* ctx, uint8_t digest[MD5_DIGEST_LEN]) {
  // The false selects a little-endian bit count. After 3 hashed bytes pad_len is 53, and 53 + 8
  // more bytes fill the block to 64.
  block_hash::finish(ctx->state, &ctx->count, ctx->buffer, false, md5_block);
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) digest[4 * i + j] = static_cast<uint8_t>(ctx->state[i] >> (8 * j));
  }
}
