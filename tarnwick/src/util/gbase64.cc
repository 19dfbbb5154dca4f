/*
 * Copies the codec's string results into g_malloc buffers that the caller releases with g_free.
 */
#include "tarnwick/util/gbase64.h"

#include <cstring>
#include <string>

#include "codec/Base64.h"
#include "tarnwick/util/gmem.h"

// The library's buffers around the system's one codec.

char* g_base64_encode(const unsigned char* data, size_t length) {
  const std::string text = encodeBase64(data, length);
  char* out = static_cast<char*>(g_malloc(text.size() + 1));
  std::memcpy(out, text.c_str(), text.size() + 1);
  return out;
}

unsigned char* g_base64_decode(const char* text, size_t* out_length) {
  const std::string bytes = text ? decodeBase64(text) : std::string();
  // Decoded bytes never outnumber the characters of their Base64 text, so its length is room
  // enough; a null text still yields a one-byte buffer.
  const size_t room = text ? std::strlen(text) : 0;
  unsigned char* out = static_cast<unsigned char*>(g_malloc(room ? room : 1));
  std::memcpy(out, bytes.data(), bytes.size());
  if (out_length) *out_length = bytes.size();
  return out;
}
