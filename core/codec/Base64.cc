#include "codec/Base64.h"

#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

// One codec for the whole system: the ICE library's, whose decoder stops at
// the same places.

std::string encodeBase64(const unsigned char* bytes, std::size_t length) {
  char* text = g_base64_encode(bytes, length);
  std::string out(text);
  g_free(text);
  return out;
}

std::string decodeBase64(const std::string& text) {
  size_t length = 0;
  unsigned char* bytes = g_base64_decode(text.c_str(), &length);
  std::string out(reinterpret_cast<const char*>(bytes), length);
  g_free(bytes);
  return out;
}
