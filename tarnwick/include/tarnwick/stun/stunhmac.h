// The cryptographic parts of STUN messages: the HMAC-SHA1 of
// MESSAGE-INTEGRITY (with the hashed length and zero padding each dialect
// uses), the CRC-32 FINGERPRINT and the long-term credential key. SHA-1,
// HMAC and MD5 are OpenSSL's; a FALSE result means OpenSSL failed (out of
// memory) and the output holds no usable value.
#ifndef TARNWICK_STUN_STUNHMAC_H_
#define TARNWICK_STUN_STUNHMAC_H_

#include <cstddef>
#include <cstdint>

// HMAC-SHA1 over the first 2 header bytes, hashed_length as the length
// field, the bytes from offset 4 up to mi_offset (where MESSAGE-INTEGRITY
// starts) and, with zero_pad, zero bytes up to a multiple of 64.
bool stun_sha1(const uint8_t* msg, size_t mi_offset, uint16_t hashed_length, bool zero_pad,
               const uint8_t* key, size_t key_len, uint8_t sha[20]);

// FINGERPRINT value of a message whose FINGERPRINT attribute starts at
// fp_offset (the length field already counts it).
uint32_t stun_fingerprint(const uint8_t* msg, size_t fp_offset, bool wlm2009);

// MD5(username ":" realm ":" password), each stripped of surrounding double
// quotes and trailing zero bytes.
bool stun_hash_creds(const uint8_t* realm, size_t realm_len, const uint8_t* username,
                     size_t username_len, const uint8_t* password, size_t password_len,
                     uint8_t md5[16]);

#endif  // TARNWICK_STUN_STUNHMAC_H_
