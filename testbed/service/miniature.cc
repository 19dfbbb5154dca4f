/*
 * Builds the JPEG byte by byte: for device 12 the comment "lanDeviceId=12" has 14 characters, so
 * the length field holds 00 10.
 */
#include "miniature.h"

namespace service {

std::string miniatureOf(uint32_t lanDeviceId) {
  const std::string comment = "lanDeviceId=" + std::to_string(lanDeviceId);
  const size_t length = comment.size() + 2;  // the length field counts itself
  std::string jpeg("\xFF\xD8\xFF\xFE", 4);
  jpeg += static_cast<char>((length >> 8) & 0xFF);
  jpeg += static_cast<char>(length & 0xFF);
  jpeg += comment;
  jpeg += std::string("\xFF\xD9", 2);
  return jpeg;
}

}  // namespace service
