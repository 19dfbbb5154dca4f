// SegmentRecorder: copies the packets of one video stream, unchanged, into
// one-second MPEG-TS segment files "<directory>/<id>_200000_%05d.ts"
// through FFmpeg's segment muxer (a segment ends at the first key packet
// after a second). Numbering continues after the highest number of this
// camera's segments already in the folder, so a restart overwrites
// nothing.
//
// The output opens at the first packet, with the parameters of the video
// stream given at construction (whatever other streams its input has);
// packet times are rescaled from that stream's time base. close writes the
// trailer and closes the last segment; the destructor closes too.
//
// With an empty directory nothing is ever written: record refuses every
// packet, and the recorder says so once on standard error. A failed open or
// write also refuses this and every later packet. One thread at a time.
#ifndef CAMERA_SEGMENTRECORDER_H_
#define CAMERA_SEGMENTRECORDER_H_

#include <string>

struct AVFormatContext;
struct AVPacket;
struct AVStream;

class SegmentRecorder {
 public:
  // video must outlive the recorder.
  SegmentRecorder(std::string directory, unsigned deviceId, const AVStream* video);
  ~SegmentRecorder();
  SegmentRecorder(const SegmentRecorder&) = delete;
  SegmentRecorder& operator=(const SegmentRecorder&) = delete;

  // Writes a copy of packet (of the video stream); false when nothing more
  // will be recorded.
  bool record(const AVPacket* packet);
  void close();

  // The segment files' name pattern, "%05d" taking the segment number.
  std::string pattern() const;

 private:
  bool open();
  // One above the highest segment number of this camera in the folder; 0
  // when there is none.
  long nextNumber() const;

  const std::string directory_;
  const unsigned deviceId_;
  const AVStream* const video_;
  AVFormatContext* output_ = nullptr;
  bool failed_ = false;
};

#endif  // CAMERA_SEGMENTRECORDER_H_
