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
//   /mpeg4-pcma, /mpeg4-amr
//                          /mpeg4 with a G.711 A-law / AMR-NB tone beside it
//   /amr                   the AMR-NB tone alone, no video
// The tone is a live 1 kHz sine, mono at 8000 Hz. Video is pay0 (payload
// 96) and audio pay1; a mount without video carries its audio as pay0.
#ifndef TESTBED_RTSPCAM_RTSP_MOUNTS_H_
#define TESTBED_RTSPCAM_RTSP_MOUNTS_H_

#include <string>
#include <vector>

namespace rtspcam {

enum class Video { kNone, kH264, kMpeg4 };
enum class Audio { kNone, kPcmu, kPcma, kAmrNb };

struct RtspMount {
  std::string path;
  Video video;
  int width;  // 0 without video
  int height;
  Audio audio;
};

const std::vector<RtspMount>& rtspMounts();

// The gst-launch text of a mount; MPEG-4 reads its file from mediaFolder.
std::string launchLine(const RtspMount& mount, const std::string& mediaFolder);

}  // namespace rtspcam

#endif  // TESTBED_RTSPCAM_RTSP_MOUNTS_H_
