// jpegIsComplete: whether a camera's reply holds one whole JPEG picture,
// trimming what the camera sent behind it.
//
// A picture starts with the start-of-image marker FF D8 and ends with the
// last end-of-image marker FF D9 in the data: a picture may carry a smaller
// one (a thumbnail in its headers) whose own FF D9 comes first, so the first
// marker would cut it short. Bytes after the last marker (a line end a
// camera appends) are removed. Data of any other kind, or without both
// markers, is no picture: false, and the data is left as it was. Only JPEG
// data is checked; any other ImageType is false and untouched.
#ifndef CAMERA_JPEGISCOMPLETE_H_
#define CAMERA_JPEGISCOMPLETE_H_

#include <string>

#include "camera/VideoDecoder.h"

// True when *data is a whole JPEG picture; *data then ends at its last FF D9.
bool jpegIsComplete(std::string& data, ImageType type);

// True when data begins with the start-of-image marker FF D8 (the end is not
// looked at: a miniature is judged by its start).
bool jpegStarts(const std::string& data);

#endif  // CAMERA_JPEGISCOMPLETE_H_
