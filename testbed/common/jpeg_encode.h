// Encodes RGB pixels as a baseline JPEG (quality 80) for the simulated
// devices and service, with an optional comment marker that lets a test
// tell which picture it was given.
#ifndef TESTBED_COMMON_JPEG_ENCODE_H_
#define TESTBED_COMMON_JPEG_ENCODE_H_

#include <string>
#include <vector>

namespace testbed {

// `rgb` holds `height` rows of `width` * 3 bytes. False (and *out
// untouched) when the sizes do not match or libjpeg refuses them.
bool encodeJpeg(const std::vector<unsigned char>& rgb, int width, int height, std::string* out,
                const std::string& comment = std::string());

}  // namespace testbed

#endif  // TESTBED_COMMON_JPEG_ENCODE_H_
