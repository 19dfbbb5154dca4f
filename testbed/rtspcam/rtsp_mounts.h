// The streams the simulated RTSP camera serves, one mount each, and the
// pipeline text gst-rtsp-server launches per client (never shared, so every
// client starts at a key frame and stalls of one never touch another).
//   /h264, /h264low        live H.264 of the SMPTE RP 219 bars (still:
//                          the older SMPTE pattern's noise corner changes
//                          every picture), 640x480 / 320x240, 25 pictures a
//                          second, a key frame every second, one slice per
//                          picture (the reference reader conceals the
//                          slices of x264's sliced threads)
//   /mpeg4, /mpeg4low      MPEG-4 Part 2 of the same bars from a file
//                          (media_files.h), 640x480 / 320x240, 25 a second
//   /h264-pcmu, /h264-amr  /h264 with a G.711 mu-law / AMR-NB tone beside it
// Video is always pay0 (payload 96); audio pay1.
#ifndef TESTBED_RTSPCAM_RTSP_MOUNTS_H_
#define TESTBED_RTSPCAM_RTSP_MOUNTS_H_

#include <string>
#include <vector>

namespace rtspcam {

enum class Video { kH264, kMpeg4 };
enum class Audio { kNone, kPcmu, kAmrNb };

struct RtspMount {
  std::string path;
  Video video;
  int width;
  int height;
  Audio audio;
};

const std::vector<RtspMount>& rtspMounts();

// The gst-launch text of a mount; MPEG-4 reads its file from mediaFolder.
std::string launchLine(const RtspMount& mount, const std::string& mediaFolder);

}  // namespace rtspcam

#endif  // TESTBED_RTSPCAM_RTSP_MOUNTS_H_
