#include "platform/ImageHeader.h"

#include <cstring>

namespace platform {

namespace {

uint32_t big16(const uint8_t* p) { return static_cast<uint32_t>(p[0]) << 8 | p[1]; }
uint32_t big32(const uint8_t* p) { return big16(p) << 16 | big16(p + 2); }

std::optional<ImageHeader> readPng(const uint8_t* data, std::size_t length) {
  // Signature, then the first chunk must be IHDR of 13 bytes plus its CRC.
  constexpr std::size_t kIhdrEnd = 8 + 8 + 13 + 4;
  if (length < kIhdrEnd) return std::nullopt;
  if (big32(data + 8) != 13 || std::memcmp(data + 12, "IHDR", 4) != 0) return std::nullopt;
  const uint32_t width = big32(data + 16);
  const uint32_t height = big32(data + 20);
  // The format limits both to 2^31 - 1.
  if (width == 0 || height == 0 || width > 0x7FFFFFFF || height > 0x7FFFFFFF) return std::nullopt;
  return ImageHeader{ImageFormat::kPng, width, height};
}

bool isStartOfFrame(uint8_t marker) {
  // C0-CF are frame headers except DHT (C4), JPG (C8) and DAC (CC).
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

std::optional<ImageHeader> readJpeg(const uint8_t* data, std::size_t length) {
  std::size_t at = 2;  // past SOI
  for (;;) {
    if (at >= length || data[at] != 0xFF) return std::nullopt;
    while (at < length && data[at] == 0xFF) ++at;  // fill bytes
    if (at >= length) return std::nullopt;
    const uint8_t marker = data[at++];
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;  // no payload
    // The image data or its end came before any frame header.
    if (marker == 0xD9 || marker == 0xDA || marker == 0xD8 || marker == 0x00) return std::nullopt;
    if (length - at < 2) return std::nullopt;
    const std::size_t segment = big16(data + at);  // counts its own two bytes
    if (segment < 2 || segment > length - at) return std::nullopt;
    if (isStartOfFrame(marker)) {
      // length, precision, height, width, component count
      if (segment < 8) return std::nullopt;
      const uint32_t height = big16(data + at + 3);
      const uint32_t width = big16(data + at + 5);
      if (width == 0 || height == 0) return std::nullopt;
      return ImageHeader{ImageFormat::kJpeg, width, height};
    }
    at += segment;
  }
}

}  // namespace

std::optional<ImageHeader> readImageHeader(const uint8_t* data, std::size_t length) {
  static const uint8_t kPngSignature[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  if (!data) return std::nullopt;
  if (length >= 8 && std::memcmp(data, kPngSignature, 8) == 0) return readPng(data, length);
  if (length >= 2 && data[0] == 0xFF && data[1] == 0xD8) return readJpeg(data, length);
  return std::nullopt;
}

}  // namespace platform
