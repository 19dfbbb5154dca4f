// Random bytes for STUN transaction ids: OpenSSL's CSPRNG drawn a block at a
// time into a per-thread buffer, so a message costs no call into the
// generator (nor a system call). Bytes are handed out once each; a child
// process made by fork starts with an empty buffer, so it never repeats
// what its parent hands out.
#ifndef TARNWICK_STUN_STUNRANDOM_H_
#define TARNWICK_STUN_STUNRANDOM_H_

#include <cstddef>
#include <cstdint>

// Fills out with len bytes; false when the generator failed (out is then
// unusable).
bool stun_random_bytes(uint8_t* out, size_t len);

#endif  // TARNWICK_STUN_STUNRANDOM_H_
