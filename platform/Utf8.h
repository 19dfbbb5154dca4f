#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const std::string& bytes);
// Reads the code point at bytes[*at] and moves *at past it; an invalid
// sequence reads as U+FFFD and moves one byte on.
uint32_t nextCodePoint(const std::string& bytes, std::size_t* at);
void appendUtf8(uint32_t codePoint, std::string* out);

}  // namespace platform
