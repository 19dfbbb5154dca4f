// The simulated RTSP camera (testbed-rtspcam, gst-rtsp-server) as a peer for
// tests: started on 127.0.0.1 at a port it picks, stopped when the object
// goes. Every client gets its own pipeline, starting at a key frame.
//
// Mounts (mounts() lists them with what a reader finds there):
//   kH264 "/h264", kH264Low "/h264low"      live H.264 of the SMPTE RP 219
//                                           bars, 640x480 / 320x240, 25 per
//                                           second, a key frame every 25
//                                           pictures, one slice each
//   kMpeg4 "/mpeg4", kMpeg4Low "/mpeg4low"  MPEG-4 Part 2 of the same bars,
//                                           640x480 / 320x240, 25 per second,
//                                           a key frame every 25, no
//                                           B-frames; two minutes, then the
//                                           stream ends
//   kH264Pcmu "/h264-pcmu"                  kH264 with G.711 mu-law audio
//   kH264Amr "/h264-amr"                    kH264 with AMR-NB audio
//   kMpeg4Pcma "/mpeg4-pcma"                kMpeg4 with G.711 A-law audio
//   kMpeg4Amr "/mpeg4-amr"                  kMpeg4 with AMR-NB audio
//   kAmr "/amr"                             AMR-NB audio alone
// The pictures are still, so any two decoded pictures of a mount match.
// The audio is a live 1 kHz tone, mono at 8000 Hz. mounts() lists the
// mounts with video, audioMounts() those with audio (kAmr among them).
//
// Faults for stall and failure tests: freeze() stops the process (SIGSTOP:
// its sockets stay open and accept, nothing is answered or sent), thaw()
// lets it go on, kill() ends it at once (SIGKILL: its connections are
// reset, its port refuses).
#ifndef TESTS_SUPPORT_RTSP_CAMERA_H_
#define TESTS_SUPPORT_RTSP_CAMERA_H_

#include <sys/types.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

struct RtspMount {
  std::string path;   // "/h264"
  std::string video;  // as ffmpeg names the codec: "h264", "mpeg4"
  int width;          // 0 without video
  int height;
  std::string audio;  // "", "pcm_mulaw", "pcm_alaw", "amr_nb"
  int audioRate;      // Hz, 0 without audio
};

// For tests over mounts(): a case name ("/h264-amr" gives "h264amr"), and
// how GoogleTest prints a mount (its path).
std::string mountTestName(const RtspMount& mount);
void PrintTo(const RtspMount& mount, std::ostream* os);

class RtspCamera {
 public:
  static const char kH264[];
  static const char kH264Low[];
  static const char kMpeg4[];
  static const char kMpeg4Low[];
  static const char kH264Pcmu[];
  static const char kH264Amr[];
  static const char kMpeg4Pcma[];
  static const char kMpeg4Amr[];
  static const char kAmr[];
  static const std::vector<RtspMount>& mounts();
  static const std::vector<RtspMount>& audioMounts();

  RtspCamera() = default;
  ~RtspCamera();
  RtspCamera(const RtspCamera&) = delete;
  RtspCamera& operator=(const RtspCamera&) = delete;

  // Starts the program (the MPEG-4 files are made first when the build
  // tree lacks them); false (the program's output in *error) when it did
  // not come up.
  bool start(std::string* error = nullptr);
  int port() const { return port_; }
  // "rtsp://127.0.0.1:<port>" followed by the mount.
  std::string url(const std::string& mount) const;
  pid_t pid() const { return process_.pid(); }
  bool running() const { return process_.running(); }

  // Returns once the process has stopped.
  bool freeze();
  bool thaw();
  // Returns once the process is gone.
  bool kill();

 private:
  std::unique_ptr<TempDir> dir_;
  PeerProcess process_;
  int port_ = -1;
  bool frozen_ = false;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_RTSP_CAMERA_H_
