// The bytes of a motion-JPEG reply as the knobs shape them: the reply's
// Content-Type and each part (delimiter line, part headers, blank line,
// picture, and the line end that ends the body unless a knob drops it).
// The delimiter line is always "--" + boundary; with boundaryDashes the
// Content-Type parameter carries those dashes too, as some cameras send it.
#ifndef TESTBED_CAMERA_MJPEG_FRAMING_H_
#define TESTBED_CAMERA_MJPEG_FRAMING_H_

#include <string>

#include "camera_knobs.h"

namespace camera {

std::string streamContentType(const CameraKnobs& knobs);
std::string streamPart(const CameraKnobs& knobs, const std::string& picture);
// One chunk of chunked transfer coding holding the bytes.
std::string chunkOf(const std::string& bytes);

}  // namespace camera

#endif  // TESTBED_CAMERA_MJPEG_FRAMING_H_
