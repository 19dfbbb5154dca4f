// Base64 with the standard alphabet and "=" padding, no line breaks, on byte
// strings (Basic credentials, NTLM challenges).
#ifndef CORE_CODEC_BASE64_H_
#define CORE_CODEC_BASE64_H_

#include <cstddef>
#include <string>

// The encoding of length bytes, padded with "=" to a multiple of four.
std::string encodeBase64(const unsigned char* bytes, std::size_t length);

// Decodes up to the first "=" or the first character outside the alphabet;
// a final group of two or three characters gives one or two bytes (a lone
// final character gives nothing).
std::string decodeBase64(const std::string& text);

#endif  // CORE_CODEC_BASE64_H_
