// The miniature a storage device makes of a JPEG picture that has none
// prepared: the picture decoded at the smallest of the decoder's scales
// (1/8, 1/4, 1/2, 1/1) that keeps its longer side at least kMiniatureSide
// pixels, encoded again as a baseline JPEG. Made afresh for each request,
// so it follows a picture that was replaced.
#ifndef TESTBED_DEVICE_JPEG_MINIATURE_H_
#define TESTBED_DEVICE_JPEG_MINIATURE_H_

#include <cstdint>
#include <optional>
#include <string>

namespace device {

constexpr int kMiniatureSide = 160;
// A picture file above this is not read for a miniature.
constexpr uint64_t kMiniatureSourceLimit = 64u << 20;

// Nothing when the file cannot be read or holds no JPEG the decoder reads.
std::optional<std::string> jpegMiniature(const std::string& path);

}  // namespace device

#endif  // TESTBED_DEVICE_JPEG_MINIATURE_H_
