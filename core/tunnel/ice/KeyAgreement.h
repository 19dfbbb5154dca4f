// X25519 of RFC 7748, computed by OpenSSL. Keys, points and results are
// 32-byte little-endian strings; the scalar is clamped and the top bit of
// the u-coordinate ignored, as the RFC says. A result of all zeros (a point
// of small order) is refused: it would give every peer the same secret.
#ifndef CORE_TUNNEL_ICE_KEYAGREEMENT_H_
#define CORE_TUNNEL_ICE_KEYAGREEMENT_H_

#include <openssl/types.h>

#include <cstdint>

// output := X25519(scalar, point): true, or false with output zeroed when
// the result is all zero or OpenSSL fails.
bool curve25519_scalarmult(std::uint8_t output[32], const std::uint8_t scalar[32],
                           const std::uint8_t point[32]);
// The same with a private key OpenSSL already holds (it keeps the public
// key, so no second multiplication).
bool x25519_agree(std::uint8_t output[32], EVP_PKEY* own, const std::uint8_t point[32]);

#endif  // CORE_TUNNEL_ICE_KEYAGREEMENT_H_
