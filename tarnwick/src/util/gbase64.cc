#include "tarnwick/util/gbase64.h"

#include <cstdint>
#include <cstring>

#include "tarnwick/util/gmem.h"

namespace {

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// The 6-bit value of a character, or -1 outside the alphabet.
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

char* g_base64_encode(const unsigned char* data, size_t length) {
  char* text = static_cast<char*>(g_malloc((length + 2) / 3 * 4 + 1));
  char* out = text;
  for (size_t i = 0; i < length; i += 3) {
    size_t left = length - i;
    uint32_t group = static_cast<uint32_t>(data[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(data[i + 1]) << 8;
    if (left > 2) group |= data[i + 2];
    *out++ = kAlphabet[(group >> 18) & 63];
    *out++ = kAlphabet[(group >> 12) & 63];
    *out++ = left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    *out++ = left > 2 ? kAlphabet[group & 63] : '=';
  }
  *out = '\0';
  return text;
}

unsigned char* g_base64_decode(const char* text, size_t* out_length) {
  size_t capacity = text ? std::strlen(text) : 0;
  unsigned char* bytes = static_cast<unsigned char*>(g_malloc(capacity ? capacity : 1));
  size_t count = 0;
  uint32_t bits = 0;
  int nbits = 0;
  for (size_t i = 0; i < capacity; ++i) {
    int value = sextet(text[i]);
    if (value < 0) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      bytes[count++] = static_cast<unsigned char>(bits >> nbits);
      bits &= (1u << nbits) - 1;
    }
  }
  if (out_length) *out_length = count;
  return bytes;
}
