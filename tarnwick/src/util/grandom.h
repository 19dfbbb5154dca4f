// Random integers of the utility layer.
//
// The library draws ICE credentials and tie-breakers from here, which a peer
// could exploit if they were predictable, so by default every number comes
// from OpenSSL's generator (RAND_bytes). g_random_set_seed is the hook for
// deterministic tests: after it, numbers come from a seeded generator and
// repeat for the same seed. Safe to call from any thread.
#ifndef TARNWICK_UTIL_GRANDOM_H_
#define TARNWICK_UTIL_GRANDOM_H_

#include <cstdint>

// Switches to the deterministic generator, seeded with seed.
void g_random_set_seed(uint32_t seed);
// Switches back to OpenSSL's generator (undoes g_random_set_seed).
void g_random_clear_seed();
// A uniformly distributed number in [begin, end). When end <= begin the
// range is empty and begin is returned.
int32_t g_random_int_range(int32_t begin, int32_t end);

#endif  // TARNWICK_UTIL_GRANDOM_H_
