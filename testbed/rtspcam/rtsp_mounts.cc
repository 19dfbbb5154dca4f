/*
 * Holds the table of mounts and turns one row into the text of a GStreamer pipeline. launchLine
 * puts the video and audio parts in one pair of parentheses, and a part the mount lacks is an
 * empty string. gst-rtsp-server finds the streams by the payloader names pay0, pay1 and so on, so
 * the numbering must start at 0 without a gap.
 */
#include "rtsp_mounts.h"

#include "media_files.h"

namespace rtspcam {

namespace {

std::string size(const RtspMount& m) {
  return "width=" + std::to_string(m.width) + ",height=" + std::to_string(m.height);
}

std::string videoPart(const RtspMount& m, const std::string& mediaFolder) {
  if (m.video == Video::kNone) return "";
  if (m.video == Video::kH264) {
    // SPS and PPS before every key frame: a reader may join at any one.
    return "videotestsrc is-live=true pattern=smpte-rp-219 ! video/x-raw," + size(m) +
           ",framerate=25/1 ! x264enc tune=zerolatency key-int-max=25 sliced-threads=false ! "
           "rtph264pay name=pay0 pt=96 config-interval=-1";
  }
  // The quotes keep a folder name with spaces in one piece. config-interval=1 repeats the decoder
  // configuration in the stream every second.
  return "filesrc location=\"" + mpeg4File(mediaFolder, m.width, m.height) +
         "\" ! qtdemux ! mpeg4videoparse ! rtpmp4vpay name=pay0 pt=96 config-interval=1";
}

std::string audioPart(const RtspMount& m) {
  // The leading space parts this chain from the video chain; with no "!" between them the two run
  // side by side.
  const std::string tone = " audiotestsrc is-live=true wave=sine freq=1000 ! audioconvert ! audioresample ! "
                           "audio/x-raw,format=S16LE,rate=8000,channels=1 ! ";
  const std::string pay = m.video == Video::kNone ? "pay0" : "pay1";
  switch (m.audio) {
    // 0 and 8 are the static RTP payload types of the two G.711 forms. AMR has none, so it takes
    // 97 from the dynamic range, beside the video's 96.
    case Audio::kPcmu: return tone + "mulawenc ! rtppcmupay name=" + pay + " pt=0";
    case Audio::kPcma: return tone + "alawenc ! rtppcmapay name=" + pay + " pt=8";
    case Audio::kAmrNb: return tone + "amrnbenc ! rtpamrpay name=" + pay + " pt=97";
    case Audio::kNone: break;
  }
  return "";
}

}  // namespace

const std::vector<RtspMount>& rtspMounts() {
  // Built on the first call and kept until the program ends, so callers may hold the reference.
  static const std::vector<RtspMount> mounts = {
      {"/h264", Video::kH264, 640, 480, Audio::kNone},
      {"/h264low", Video::kH264, 320, 240, Audio::kNone},
      {"/mpeg4", Video::kMpeg4, 640, 480, Audio::kNone},
      {"/mpeg4low", Video::kMpeg4, 320, 240, Audio::kNone},
      {"/h264-pcmu", Video::kH264, 640, 480, Audio::kPcmu},
      {"/h264-amr", Video::kH264, 640, 480, Audio::kAmrNb},
      {"/mpeg4-pcma", Video::kMpeg4, 640, 480, Audio::kPcma},
      {"/mpeg4-amr", Video::kMpeg4, 640, 480, Audio::kAmrNb},
      {"/amr", Video::kNone, 0, 0, Audio::kAmrNb},
  };
  return mounts;
}

std::string launchLine(const RtspMount& mount, const std::string& mediaFolder) {
  return "( " + videoPart(mount, mediaFolder) + audioPart(mount) + " )";
}

}  // namespace rtspcam
