// The library's debug texts: tarn_debug writes one line to standard error,
// prefixed, while the process-wide switch is on (off at start). Every layer
// from the sockets up writes through it.
#ifndef TARNWICK_UTIL_DEBUG_H_
#define TARNWICK_UTIL_DEBUG_H_

void tarn_debug(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Sets the process-wide debug switch (1 writes the texts).
void tarn_debug_enable(int enabled);

#endif  // TARNWICK_UTIL_DEBUG_H_
