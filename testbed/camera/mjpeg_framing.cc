/*
 * Builds a motion-JPEG reply as strings, with nothing kept between calls. streamContentType makes
 * the reply's header value, streamPart wraps one picture with its own headers, and chunkOf can
 * wrap such bytes for chunked transfer. The knobs can make the declared boundary or length
 * disagree with the bytes sent, while the picture itself goes out unchanged.
 */
#include "mjpeg_framing.h"

#include <cstdio>

namespace camera {

namespace {

// How far a wrong length is off; smaller than any picture.
const long kLengthSkew = 100;

std::string headerName(const CameraKnobs& knobs, std::string name) {
  for (char& c : name) {
    if (knobs.headerCase == HeaderCase::kLower) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    if (knobs.headerCase == HeaderCase::kUpper) c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
  }
  return name;
}

std::string lengthLine(const CameraKnobs& knobs, size_t size) {
  const std::string name = headerName(knobs, "Content-Length");
  const long n = static_cast<long>(size);
  switch (knobs.contentLength) {
    case PartLength::kExact: return name + ": " + std::to_string(n) + "\r\n";
    case PartLength::kNone: return "";
    case PartLength::kNoBlank: return name + ":" + std::to_string(n) + "\r\n";
    // With a skew of 100, a picture of 5000 bytes is declared as 4900 here and as 5100 under
    // kLong; a size of 100 or less is declared as 0, never negative.
    case PartLength::kShort: return name + ": " + std::to_string(n > kLengthSkew ? n - kLengthSkew : 0) + "\r\n";
    case PartLength::kLong: return name + ": " + std::to_string(n + kLengthSkew) + "\r\n";
    case PartLength::kNegative: return name + ": -" + std::to_string(n) + "\r\n";
    case PartLength::kMax: return name + ": 2147483647\r\n";
  }
  return "";
}

}  // namespace

std::string streamContentType(const CameraKnobs& knobs) {
  std::string boundary = (knobs.boundaryDashes ? "--" : "") + knobs.boundary;
  // The quotes enclose the added dashes too; boundaryParams follows outside them.
  if (knobs.boundaryQuoted) boundary = "\"" + boundary + "\"";
  return "multipart/x-mixed-replace;boundary=" + boundary + knobs.boundaryParams;
}

std::string streamPart(const CameraKnobs& knobs, const std::string& picture) {
  std::string part = "--" + knobs.boundary + "\r\n";
  part += headerName(knobs, "Content-Type") + ": " + knobs.partContentType + "\r\n";
  part += lengthLine(knobs, picture.size());
  part += "\r\n";
  part += picture;
  if (knobs.crlfBeforeBoundary) part += "\r\n";
  return part;
}

// The size is in hex: 26 bytes give "1a". Empty bytes give "0" and a blank line, which ends a
// chunked body.
std::string chunkOf(const std::string& bytes) {
  char size[32];
  snprintf(size, sizeof size, "%zx\r\n", bytes.size());
  return size + bytes + "\r\n";
}

}  // namespace camera
