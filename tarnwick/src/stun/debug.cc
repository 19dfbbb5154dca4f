#include "stun/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {
std::atomic<bool> g_muted{false};
}  // namespace

void stun_debug_enable(void) { g_muted.store(false); }
void stun_debug_disable(void) { g_muted.store(true); }
bool stun_debug_enabled(void) { return !g_muted.load(); }

void stun_debug(const char* fmt, ...) {
  if (g_muted.load()) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void stun_debug_bytes(const char* prefix, const void* data, size_t len) {
  if (g_muted.load()) return;
  static const char kHex[] = "0123456789abcdef";
  char line[4096];
  size_t max_bytes = (sizeof(line) - 3) / 2;
  if (len > max_bytes) len = max_bytes;
  const unsigned char* p = static_cast<const unsigned char*>(data);
  line[0] = '0';
  line[1] = 'x';
  for (size_t i = 0; i < len; i++) {
    line[2 + 2 * i] = kHex[p[i] >> 4];
    line[3 + 2 * i] = kHex[p[i] & 0xF];
  }
  line[2 + 2 * len] = '\0';
  stun_debug("%s%s", prefix, line);
}
