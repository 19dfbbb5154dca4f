// X25519 of RFC 7748: the Montgomery ladder on Curve25519 over sixteen
// signed 64-bit limbs of 16 bits each. Constant time in the scalar; the
// scalar is clamped and the top bit of the u-coordinate ignored, as the RFC
// says. Keys, points and results are 32-byte little-endian strings.
#ifndef CORE_TUNNEL_ICE_CURVE25519_H_
#define CORE_TUNNEL_ICE_CURVE25519_H_

#include <cstdint>

// output := X25519(scalar, point).
void curve25519_scalarmult(std::uint8_t output[32], const std::uint8_t scalar[32],
                           const std::uint8_t point[32]);

#endif  // CORE_TUNNEL_ICE_CURVE25519_H_
