#include "codec/Base64.h"

#include "util/gbase64.h"
#include "util/gmem.h"

namespace {

// Value of an alphabet character, -1 for anything else (ASCII only, so the
// result does not depend on the locale).
int sextet(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

}  // namespace

std::string encodeBase64(const unsigned char* bytes, std::size_t length) {
  // One encoder for the whole system: the ICE library's.
  char* text = g_base64_encode(bytes, length);
  std::string out(text);
  g_free(text);
  return out;
}

std::string decodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  unsigned v = 0;
  int n = 0;
  for (char c : text) {
    int s = sextet(c);
    if (s < 0) break;  // "=" or a foreign character ends the data
    v = (v << 6) | static_cast<unsigned>(s);
    if (++n == 4) {
      out += static_cast<char>((v >> 16) & 0xff);
      out += static_cast<char>((v >> 8) & 0xff);
      out += static_cast<char>(v & 0xff);
      v = 0;
      n = 0;
    }
  }
  if (n == 2) {
    out += static_cast<char>((v >> 4) & 0xff);
  } else if (n == 3) {
    out += static_cast<char>((v >> 10) & 0xff);
    out += static_cast<char>((v >> 2) & 0xff);
  }
  return out;
}
