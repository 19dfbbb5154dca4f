// The camera's pictures: the JPEG files of a folder's "high" and "low"
// folders (the normal and the low resolution), read once at start and
// served in file-name order, the index wrapping, so a test compares what
// arrived with the files by index.
#ifndef TESTBED_CAMERA_FRAME_STORE_H_
#define TESTBED_CAMERA_FRAME_STORE_H_

#include <string>
#include <vector>

namespace camera {

class FrameStore {
 public:
  // Makes the pictures with ffmpeg: 100 of its "testsrc2" source at
  // 640x480 into folder/high and at 320x240 into folder/low (001.jpg...,
  // quality 5). Made aside and renamed into place, so programs that make
  // one folder at once all succeed and none reads half of it; an existing
  // non-empty folder is kept. false (with *error) when ffmpeg failed.
  static bool make(const std::string& folder, std::string* error);

  // Reads every "*.jpg" of folder/high and folder/low, first making them
  // when folder/high does not exist; false (with *error) when a folder
  // holds none or a file cannot be read.
  bool load(const std::string& folder, std::string* error);

  size_t count(bool low) const { return (low ? low_ : high_).size(); }
  // Picture index % count(low).
  const std::string& frame(bool low, uint64_t index) const;
  // The normal picture of that index with the low one of the same index
  // embedded as its thumbnail (jpeg_thumbnail.h).
  std::string withThumbnail(uint64_t index) const;

 private:
  std::vector<std::string> high_;
  std::vector<std::string> low_;
};

}  // namespace camera

#endif  // TESTBED_CAMERA_FRAME_STORE_H_
