#pragma once

#include <cstdint>
#include <string>

#include "platform/Image.h"

namespace platform {

// The bytes of a PNG of the given size as far as its header goes (views
// never decode).
inline std::string pictureBytes(uint32_t width, uint32_t height) {
  std::string bytes("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR", 16);
  for (uint32_t v : {width, height})
    for (int shift = 24; shift >= 0; shift -= 8) bytes += char((v >> shift) & 0xFF);
  bytes += std::string("\x08\x06\0\0\0CRC!", 9);
  return bytes;
}

inline Image picture(uint32_t width, uint32_t height) { return *Image::fromBytes(pictureBytes(width, height)); }

}  // namespace platform
