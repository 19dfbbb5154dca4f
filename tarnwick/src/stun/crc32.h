// CRC-32 (ISO-HDLC polynomial, reflected, as STUN FINGERPRINT uses it) over
// a list of byte ranges. The WLM2009 dialect uses a table whose entry 0x5A
// differs from the standard one; `wlm2009_variant` selects it.
#ifndef TARNWICK_STUN_CRC32_H_
#define TARNWICK_STUN_CRC32_H_

#include <cstddef>
#include <cstdint>

typedef struct {
  const uint8_t* buf;
  size_t len;
} crc_data;

uint32_t stun_crc32(const crc_data* data, size_t n, bool wlm2009_variant);

#endif  // TARNWICK_STUN_CRC32_H_
