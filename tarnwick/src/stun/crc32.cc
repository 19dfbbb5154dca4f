/*
 * Computes a CRC-32 over a list of byte ranges from one of two 256-entry tables built at compile
 * time. The second table copies the first and changes one entry. The register carries over from
 * range to range, so "ab" followed by "c" gives the same result as "abc".
 */
#include "stun/crc32.h"

namespace {

struct CrcTable {
  uint32_t entry[256];
  constexpr CrcTable() : entry() {
    for (uint32_t i = 0; i < 256; i++) {
      uint32_t c = i;
      for (int k = 0; k < 8; k++) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      entry[i] = c;
    }
  }
};

constexpr CrcTable kStandard;

// The WLM2009 peers were built with a table carrying a typo at index 0x5A.
struct WlmTable {
  uint32_t entry[256];
  constexpr WlmTable() : entry() {
    for (int i = 0; i < 256; i++) entry[i] = kStandard.entry[i];
    entry[0x5A] = 0x08BBE8EAu;
  }
};

constexpr WlmTable kWlm;
static_assert(kStandard.entry[0x5A] == 0x8BBEB8EAu, "standard CRC-32 table");

}  // namespace

uint32_t stun_crc32(const crc_data* data, size_t n, bool wlm2009_variant) {
  const uint32_t* table = wlm2009_variant ? kWlm.entry : kStandard.entry;
  uint32_t crc = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; i++) {
    const uint8_t* p = data[i].buf;
    // A range with len 0 is skipped without reading its buf.
    for (size_t j = 0; j < data[i].len; j++) crc = table[(crc ^ p[j]) & 0xFF] ^ (crc >> 8);
  }
  return crc ^ 0xFFFFFFFFu;
}
