// Base64 (standard alphabet, "=" padding, no line breaks) on plain buffers.
// Results are new blocks released with g_free. Thread-safe.
#ifndef TARNWICK_UTIL_GBASE64_H_
#define TARNWICK_UTIL_GBASE64_H_

#include <cstddef>

// A new terminated text of (length + 2) / 3 * 4 characters.
char* g_base64_encode(const unsigned char* data, size_t length);
// A new buffer of strlen(text) bytes (at least one) holding the decoded
// bytes, not terminated; their count goes to *out_length. Decoding stops at
// the first "=" or the first character outside the alphabet; a trailing
// group of 2 or 3 characters still yields its whole bytes. Null text gives
// an empty result.
unsigned char* g_base64_decode(const char* text, size_t* out_length);

#endif  // TARNWICK_UTIL_GBASE64_H_
