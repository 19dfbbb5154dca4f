// The MPEG-4 Part 2 files the camera streams: the SMPTE RP 219 bars made by ffmpeg
// (mpeg4, a key frame every 25 pictures, no B-frames, 25 a second, two
// minutes) at 640x480 and 320x240, in MP4. Made once into a folder and
// reused. Programs that need the same folder at once take turns on a lock
// file in it, so one of them makes each file and the others find it made;
// a file is made aside and renamed into place, so a program that finds it
// never sees half of it.
#ifndef TESTBED_RTSPCAM_MEDIA_FILES_H_
#define TESTBED_RTSPCAM_MEDIA_FILES_H_

#include <string>

namespace rtspcam {

std::string mpeg4File(const std::string& folder, int width, int height);

// Makes the folder's files unless they are there; false (with *error) when
// ffmpeg could not.
bool makeMediaFiles(const std::string& folder, std::string* error);

}  // namespace rtspcam

#endif  // TESTBED_RTSPCAM_MEDIA_FILES_H_
