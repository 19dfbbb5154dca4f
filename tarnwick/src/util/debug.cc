/*
 * Writes printf-style debug lines to standard error while an atomic process-wide switch equals 1;
 * any other value, nonzero ones included, keeps them off.
 */
#include "util/debug.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>

namespace {

std::atomic<int> g_debug_enabled{0};

}  // namespace

void tarn_debug_enable(int enabled) { g_debug_enabled.store(enabled); }

void tarn_debug(const char* format, ...) {
  if (g_debug_enabled.load() != 1) return;
  va_list args;
  va_start(args, format);
  fputs("kvv.tarn: ", stderr);
  vfprintf(stderr, format, args);
  fputc('\n', stderr);
  va_end(args);
}
