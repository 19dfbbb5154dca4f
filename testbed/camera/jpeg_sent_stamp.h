// The moment a picture left the camera, carried in the picture itself: a
// JPEG comment segment "sent-us=<microseconds since 1970>" right after the
// start marker, so it survives every stage that passes the bytes on
// unchanged and a reader at the far end (a page, a benchmark) can tell how
// long the picture took. The system clock, because the reader is another
// process on the same host. Header-only: the camera writes it and the
// tests' support (tests/support/camera_server.h) reads it.
#ifndef TESTBED_CAMERA_JPEG_SENT_STAMP_H_
#define TESTBED_CAMERA_JPEG_SENT_STAMP_H_

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

namespace camera {

constexpr char kSentStampPrefix[] = "sent-us=";

// The picture with the stamp; unchanged when it has no start marker.
inline std::string withSentStamp(const std::string& picture, int64_t micros) {
  if (picture.compare(0, 2, "\xff\xd8") != 0) return picture;
  const std::string text = kSentStampPrefix + std::to_string(micros);
  const size_t segment = text.size() + 2;  // the length counts itself
  std::string out = picture.substr(0, 2);
  out += "\xff\xfe";
  out += static_cast<char>(segment >> 8);
  out += static_cast<char>(segment & 0xff);
  out += text;
  out += picture.substr(2);
  return out;
}

// The stamp of a picture withSentStamp made; none for any other bytes.
inline std::optional<int64_t> sentStampOf(const std::string& picture) {
  if (picture.size() < 6 || picture.compare(0, 4, "\xff\xd8\xff\xfe") != 0) return std::nullopt;
  const size_t segment = (static_cast<unsigned char>(picture[4]) << 8) | static_cast<unsigned char>(picture[5]);
  const size_t prefix = sizeof(kSentStampPrefix) - 1;
  if (segment < 2 + prefix + 1 || picture.size() < 4 + segment ||
      picture.compare(6, prefix, kSentStampPrefix) != 0) {
    return std::nullopt;
  }
  const std::string digits = picture.substr(6 + prefix, segment - 2 - prefix);
  if (digits.find_first_not_of("0123456789") != std::string::npos) return std::nullopt;
  return std::strtoll(digits.c_str(), nullptr, 10);
}

}  // namespace camera

#endif  // TESTBED_CAMERA_JPEG_SENT_STAMP_H_
