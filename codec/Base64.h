// Base64 with the standard alphabet and "=" padding, no line breaks (RFC
// 4648), on byte strings: Basic credentials, NTLM challenges, ICE
// credentials, bytes kept in JSON text.
#ifndef CODEC_BASE64_H_
#define CODEC_BASE64_H_

#include <cstddef>
#include <optional>
#include <string>

// The encoding of length bytes, padded with "=" to a multiple of four.
std::string encodeBase64(const unsigned char* bytes, std::size_t length);
std::string encodeBase64(const std::string& bytes);

// Lenient, for peers' texts: decodes up to the first "=" or the first
// character outside the alphabet; a final group of two or three characters
// gives one or two bytes (a lone final character gives nothing).
std::string decodeBase64(const std::string& text);

// Strict, for what this system wrote itself: any character outside the
// alphabet, a length that is not a multiple of four or padding anywhere but
// at the end gives no value.
std::optional<std::string> decodeBase64Strict(const std::string& text);

#endif  // CODEC_BASE64_H_
