// The 64-byte block buffering and the final padding shared by the
// Merkle-Damgard hashes (SHA-1, MD5): only the block function and the byte
// order of the bit count differ.
#ifndef TARNWICK_STUN_BLOCK_HASH_H_
#define TARNWICK_STUN_BLOCK_HASH_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace block_hash {

// Feeds len bytes; whole blocks go to block(state, 64 bytes), the rest waits
// in buffer. count is the number of bytes fed so far.
template <typename State, typename Block>
void update(State* state, uint64_t* count, uint8_t buffer[64], const uint8_t* data, size_t len,
            Block block) {
  size_t used = *count % 64;
  *count += len;
  if (used != 0) {
    size_t take = 64 - used < len ? 64 - used : len;
    memcpy(buffer + used, data, take);
    data += take;
    len -= take;
    if (used + take < 64) return;
    block(state, buffer);
  }
  for (; len >= 64; data += 64, len -= 64) block(state, data);
  if (len > 0) memcpy(buffer, data, len);
}

// Appends 0x80, zeros and the bit count (big- or little-endian) so the
// total is a whole number of blocks.
template <typename State, typename Block>
void finish(State* state, uint64_t* count, uint8_t buffer[64], bool big_endian_length,
            Block block) {
  uint64_t bits = *count * 8;
  uint8_t pad[72];
  size_t used = *count % 64;
  size_t pad_len = (used < 56 ? 56 - used : 120 - used);
  memset(pad, 0, sizeof(pad));
  pad[0] = 0x80;
  for (int i = 0; i < 8; i++) {
    int shift = big_endian_length ? 56 - 8 * i : 8 * i;
    pad[pad_len + i] = static_cast<uint8_t>(bits >> shift);
  }
  update(state, count, buffer, pad, pad_len + 8, block);
}

}  // namespace block_hash

#endif  // TARNWICK_STUN_BLOCK_HASH_H_
