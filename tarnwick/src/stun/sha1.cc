/*
 * Computes SHA-1 and, on top of it, HMAC-SHA1. block_hash buffers the input and calls sha1_block
 * for each full 64 bytes; HMAC runs two such hashes, the inner over the data and the outer over
 * the inner digest. Init has to come first and final last, since final pads the context and leaves
 * it unfit for more data.
 */
#include "stun/sha1.h"

#include "stun/block_hash.h"

#include <cstring>

namespace {

inline uint32_t rol(uint32_t v, int n) { return (v << n) | (v >> (32 - n)); }

inline uint32_t load_be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

void sha1_block(uint32_t state[5], const uint8_t block[64]) {
  uint32_t w[80];
  for (int i = 0; i < 16; i++) w[i] = load_be32(block + 4 * i);
  // The 16 message words are stretched to 80, each new word from four earlier ones, so the array
  // has to be filled in ascending order.
  for (int i = 16; i < 80; i++) w[i] = rol(w[i - 3] ^ w[i - 8] ^ w[i - 14] ^ w[i - 16], 1);
  uint32_t a = state[0], b = state[1], c = state[2], d = state[3], e = state[4];
  for (int i = 0; i < 80; i++) {
    uint32_t f, k;
    if (i < 20) {
      f = (b & c) | (~b & d);
      k = 0x5A827999;
    } else if (i < 40) {
      f = b ^ c ^ d;
      k = 0x6ED9EBA1;
    } else if (i < 60) {
      f = (b & c) | (b & d) | (c & d);
      k = 0x8F1BBCDC;
    } else {
      f = b ^ c ^ d;
      k = 0xCA62C1D6;
    }
    uint32_t t = rol(a, 5) + f + e + k + w[i];
    e = d;
    d = c;
    c = rol(b, 30);
    b = a;
    a = t;
  }
  state[0] += a;
  state[1] += b;
  state[2] += c;
  state[3] += d;
  state[4] += e;
}

}  // namespace

void sha1_init(SHA1_CTX* ctx) {
  ctx->state[0] = 0x67452301;
  ctx->state[1] = 0xEFCDAB89;
  ctx->state[2] = 0x98BADCFE;
  ctx->state[3] = 0x10325476;
  ctx->state[4] = 0xC3D2E1F0;
  ctx->count = 0;
}

void sha1_update(SHA1_CTX* ctx, const uint8_t* data, size_t len) {
  block_hash::update(ctx->state, &ctx->count, ctx->buffer, data, len, sha1_block);
}

void sha1_final(SHA1_CTX* ctx, uint8_t digest[SHA1_MAC_LEN]) {
  // The true selects a big-endian bit count. After 60 hashed bytes pad_len is 120 - 60 = 60, and
  // 60 + 8 more bytes complete two blocks.
  block_hash::finish(ctx->state, &ctx->count, ctx->buffer, true, sha1_block);
  for (int i = 0; i < 5; i++) {
    digest[4 * i] = static_cast<uint8_t>(ctx->state[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(ctx->state[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(ctx->state[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(ctx->state[i]);
  }
}

void hmac_sha1_init(HMAC_SHA1_CTX* ctx, const uint8_t* key, size_t key_len) {
  uint8_t block[64];
  uint8_t hashed_key[SHA1_MAC_LEN];
  // Keys longer than a block are replaced by their hash (RFC 2104).
  if (key_len > 64) {
    SHA1_CTX k;
    sha1_init(&k);
    sha1_update(&k, key, key_len);
    sha1_final(&k, hashed_key);
    key = hashed_key;
    key_len = SHA1_MAC_LEN;
  }
  memset(block, 0, sizeof(block));
  // The rest of the block stays zero, as HMAC pads short keys. An empty key skips the copy, so key
  // may then be null.
  if (key_len > 0) memcpy(block, key, key_len);
  for (uint8_t& b : block) b ^= 0x36;
  sha1_init(&ctx->inner);
  // One full block goes straight into the state, so a copy of ctx taken after init can start
  // another MAC with the same key without hashing it again.
  sha1_update(&ctx->inner, block, sizeof(block));
  // Undoes the 0x36 and applies 0x5C in one step: a key byte 0x41 is 0x77 here and becomes 0x1D.
  for (uint8_t& b : block) b ^= 0x36 ^ 0x5C;
  sha1_init(&ctx->outer);
  sha1_update(&ctx->outer, block, sizeof(block));
}

void hmac_sha1_update(HMAC_SHA1_CTX* ctx, const uint8_t* data, size_t len) {
  sha1_update(&ctx->inner, data, len);
}

void hmac_sha1_final(HMAC_SHA1_CTX* ctx, uint8_t mac[SHA1_MAC_LEN]) {
  uint8_t inner[SHA1_MAC_LEN];
  sha1_final(&ctx->inner, inner);
  // outer already holds the key block, so it hashes 64 + 20 bytes in all.
  sha1_update(&ctx->outer, inner, sizeof(inner));
  sha1_final(&ctx->outer, mac);
}
