// A JPEG with another JPEG embedded in an APP1 segment right after its start
// marker, as cameras embed a thumbnail: the embedded picture's end marker
// comes first in the bytes. Header-only: the camera serves it and the tests'
// support (tests/support/camera_server.h) expects it.
#ifndef TESTBED_CAMERA_JPEG_THUMBNAIL_H_
#define TESTBED_CAMERA_JPEG_THUMBNAIL_H_

#include <string>

namespace camera {

// Empty when the thumbnail does not fit a segment or picture has no start marker.
inline std::string withThumbnail(const std::string& picture, const std::string& thumbnail) {
  const size_t segment = thumbnail.size() + 2;  // the length counts itself
  if (segment > 0xffff || picture.compare(0, 2, "\xff\xd8") != 0) return "";
  std::string out = picture.substr(0, 2);
  out += "\xff\xe1";
  out += static_cast<char>(segment >> 8);
  out += static_cast<char>(segment & 0xff);
  out += thumbnail;
  out += picture.substr(2);
  return out;
}

}  // namespace camera

#endif  // TESTBED_CAMERA_JPEG_THUMBNAIL_H_
