#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

namespace platform {

// Reads the pixel size from the start of encoded image bytes: a PNG's IHDR
// chunk or a JPEG's SOF segment. The bytes are untrusted: every length is
// checked against what is there, nothing past `length` is read, and a
// truncated or malformed header, or a zero size, gives no value.
enum class ImageFormat { kPng, kJpeg };

struct ImageHeader {
  ImageFormat format;
  uint32_t width;
  uint32_t height;
};

std::optional<ImageHeader> readImageHeader(const uint8_t* data, std::size_t length);

}  // namespace platform
