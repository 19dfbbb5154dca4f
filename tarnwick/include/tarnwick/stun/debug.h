// Diagnostics of the STUN layer: texts go to standard error unless the
// process-wide mute switch is set (tests and quiet builds set it). Most of
// them are caused by what peers send, so at most kStunDebugTextsPerSecond
// texts are written a second; the rest are counted and their number is
// said with the next text written.
#ifndef TARNWICK_STUN_DEBUG_H_
#define TARNWICK_STUN_DEBUG_H_

#include <cstddef>

constexpr unsigned kStunDebugTextsPerSecond = 20;

void stun_debug_enable(void);
void stun_debug_disable(void);
bool stun_debug_enabled(void);

void stun_debug(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
// Prints prefix then "0x" and two hex digits per byte (at most what fits a
// 4096-byte line).
void stun_debug_bytes(const char* prefix, const void* data, size_t len);

#endif  // TARNWICK_STUN_DEBUG_H_
