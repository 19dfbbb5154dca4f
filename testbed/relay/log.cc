/*
 * Formats an event into a fixed 512-byte buffer, cutting longer text at 511 bytes.
 */
#include "log.h"

#include <cstdarg>
#include <cstdio>

namespace relay {

void logLine(const char* format, ...) {
  char line[512];
  va_list args;
  va_start(args, format);
  vsnprintf(line, sizeof(line), format, args);
  va_end(args);
  fprintf(stderr, "relay: %s\n", line);
  fflush(stderr);
}

}  // namespace relay
