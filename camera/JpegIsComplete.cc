/*
 * Recognises a JPEG by its markers alone, without decoding anything between them.
 */
#include "camera/JpegIsComplete.h"

namespace {

const char kStartOfImage[] = "\xFF\xD8";
const char kEndOfImage[] = "\xFF\xD9";
constexpr std::string::size_type kMarkerBytes = 2;

}  // namespace

bool jpegStarts(const std::string& data) {
  // Data shorter than two bytes, even empty, simply compares unequal.
  return data.compare(0, kMarkerBytes, kStartOfImage, kMarkerBytes) == 0;
}

bool jpegIsComplete(std::string& data, ImageType type) {
  if (type != kImageJPEG) return false;
  if (!jpegStarts(data)) return false;
  const std::string::size_type end = data.rfind(kEndOfImage, std::string::npos, kMarkerBytes);
  if (end == std::string::npos) return false;
  // A last marker at offset 98 leaves 100 bytes.
  data.resize(end + kMarkerBytes);
  return true;
}
