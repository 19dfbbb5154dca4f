/*
 * Turns bytes into Base64 text and back by shifting bits through small groups. Both encoders share
 * one loop. The strict decoder only checks the shape of the text and then hands it to the lenient
 * one, so the bit arithmetic exists once in each direction.
 */
#include "codec/Base64.h"

#include <cstdint>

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

std::string encodeBase64(const unsigned char* bytes, std::size_t length) {
  std::string out;
  out.reserve((length + 2) / 3 * 4);
  // A last group of one byte still gives two characters: 0x4D alone becomes 19 and 16, so "TQ==".
  for (std::size_t i = 0; i < length; i += 3) {
    const std::size_t left = length - i;
    uint32_t group = static_cast<uint32_t>(bytes[i]) << 16;
    if (left > 1) group |= static_cast<uint32_t>(bytes[i + 1]) << 8;
    if (left > 2) group |= bytes[i + 2];
    out += kAlphabet[(group >> 18) & 63];
    out += kAlphabet[(group >> 12) & 63];
    out += left > 1 ? kAlphabet[(group >> 6) & 63] : '=';
    out += left > 2 ? kAlphabet[group & 63] : '=';
  }
  return out;
}

std::string encodeBase64(const std::string& bytes) {
  return encodeBase64(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::string decodeBase64(const std::string& text) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 2);
  uint32_t bits = 0;
  int nbits = 0;
  for (char c : text) {
    const int value = sextet(c);
    if (value < 0) break;
    bits = (bits << 6) | static_cast<uint32_t>(value);
    nbits += 6;
    if (nbits >= 8) {
      nbits -= 8;
      out += static_cast<char>((bits >> nbits) & 0xFF);
      // Keeps only the bits not yet written, at most four, so the shifts never overflow however
      // long the text is.
      bits &= (1u << nbits) - 1;
    }
  }
  return out;
}

std::optional<std::string> decodeBase64Strict(const std::string& text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Padding only in the last group's last two places, and nothing after it.
  const std::size_t body = text.find('=');
  if (body != std::string::npos) {
    // "QQ==" passes with body 2; "Q===" has body 1 and 1 + 2 < 4, so three pads are refused.
    if (body + 2 < text.size()) return std::nullopt;
    for (std::size_t i = body; i < text.size(); ++i) {
      if (text[i] != '=') return std::nullopt;
    }
  }
  const std::size_t end = body == std::string::npos ? text.size() : body;
  for (std::size_t i = 0; i < end; ++i) {
    if (sextet(text[i]) < 0) return std::nullopt;
  }
  return decodeBase64(text);
}
