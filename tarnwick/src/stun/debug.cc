/*
 * Writes diagnostics to stderr, held back by a mute flag and by a budget of texts per one-second
 * window. Both are shared by the whole process: the flag is atomic and the budget has its own
 * mutex. stun_debug_bytes formats its line and hands it to stun_debug, so a hex dump costs one
 * text of the budget.
 */
#include "tarnwick/stun/debug.h"

#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {

std::atomic<bool> g_muted{false};

// The budget of texts for the current one-second window.
class TextBudget {
 public:
  // True when a text may be written now; says first how many were dropped.
  bool take() {
    std::lock_guard<std::mutex> lock(mutex_);
    auto now = std::chrono::steady_clock::now();
    if (now - window_ >= std::chrono::seconds(1)) {
      window_ = now;
      written_ = 0;
    }
    if (written_ >= kStunDebugTextsPerSecond) {
      ++dropped_;
      return false;
    }
    ++written_;
    // The count comes out only with the next text let through, so drops stay unreported until
    // then.
    if (dropped_ > 0) {
      std::fprintf(stderr, "STUN: %lu diagnostics dropped\n", dropped_);
      dropped_ = 0;
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::chrono::steady_clock::time_point window_{};
  unsigned written_ = 0;
  unsigned long dropped_ = 0;
};

TextBudget& budget() {
  static TextBudget instance;
  return instance;
}

}  // namespace

void stun_debug_enable(void) { g_muted.store(false); }
void stun_debug_disable(void) { g_muted.store(true); }
bool stun_debug_enabled(void) { return !g_muted.load(); }

void stun_debug(const char* fmt, ...) {
  // The flag is tested first, so muted texts neither use up the budget nor count as dropped.
  if (g_muted.load() || !budget().take()) return;
  va_list ap;
  va_start(ap, fmt);
  vfprintf(stderr, fmt, ap);
  va_end(ap);
}

void stun_debug_bytes(const char* prefix, const void* data, size_t len) {
  if (g_muted.load()) return;
  static const char kHex[] = "0123456789abcdef";
  char line[4096];
  // Two digits per byte beside 0x and the final zero: (4096 - 3) / 2 = 2046 bytes; the rest of a
  // longer input is left out.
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
