// Video made at test time with the ffmpeg program (the static SMPTE bars,
// one key picture a second and no B pictures, as cameras send them), the
// program's own RGB picture of it as the reference, and PNGs read back
// with libavcodec for comparison.
#ifndef TESTS_CAMERA_MPEG4_MEDIA_H_
#define TESTS_CAMERA_MPEG4_MEDIA_H_

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/peer_process.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace mpeg4media {

struct Video {
  const char* codec;  // "h264" or "mpeg4"
  int width;
  int height;
};

inline std::string describe(const Video& v) {
  return std::string(v.codec) + " " + std::to_string(v.width) + "x" + std::to_string(v.height);
}

// Makes seconds of v at 25 pictures a second into folder/name; the path,
// empty when ffmpeg failed. The container is MPEG-TS, which reads from a
// pipe, unless name ends in another extension ffmpeg knows.
inline std::string make(const std::string& folder, const std::string& name, const Video& v, double seconds) {
  const std::string path = folder + "/" + name;
  const std::string size = std::to_string(v.width) + "x" + std::to_string(v.height);
  const std::string codec = std::string(v.codec) == "h264" ? "libx264" : "mpeg4";
  std::vector<std::string> argv = {testsupport::findProgram("ffmpeg"), "-nostdin", "-y", "-loglevel", "error",
                                   "-f", "lavfi", "-i", "smptebars=size=" + size + ":rate=25",
                                   "-t", std::to_string(seconds), "-pix_fmt", "yuv420p", "-c:v", codec,
                                   "-g", "25", "-bf", "0"};
  if (codec == "mpeg4") {
    argv.insert(argv.end(), {"-q:v", "2"});
  } else {
    argv.insert(argv.end(), {"-tune", "zerolatency", "-crf", "18"});
  }
  argv.push_back(path);
  return testsupport::runCommand(argv, folder + "/" + name + ".log") == 0 ? path : std::string();
}

// The ffmpeg program's first picture of path in RGB24; empty on failure.
inline std::string reference(const std::string& path) {
  const std::string out = path + ".rgb";
  if (testsupport::runCommand({testsupport::findProgram("ffmpeg"), "-nostdin", "-y", "-loglevel", "error", "-i",
                               path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", out},
                              path + ".rgb.log") != 0) {
    return std::string();
  }
  return testsupport::readFile(out);
}

// The ffmpeg program's first picture of a live RTSP url (read over TCP) in
// RGB24, written through the file out; empty on failure.
inline std::string liveReference(const std::string& url, const std::string& out) {
  if (testsupport::runCommand({testsupport::findProgram("ffmpeg"), "-nostdin", "-y", "-loglevel", "error",
                               "-rtsp_transport", "tcp", "-i", url, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt",
                               "rgb24", out},
                              out + ".log") != 0) {
    return std::string();
  }
  return testsupport::readFile(out);
}

struct Picture {
  int width = 0;
  int height = 0;
  std::string rgb;  // packed RGB24, width * 3 bytes a row
};

// Decodes a PNG file with libavcodec; an empty picture when it is none.
inline Picture decodePng(const std::string& png) {
  Picture picture;
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_PNG);
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  if (avcodec_open2(context, codec, nullptr) == 0 && av_new_packet(packet, static_cast<int>(png.size())) == 0) {
    std::copy(png.begin(), png.end(), packet->data);
    if (avcodec_send_packet(context, packet) == 0 && avcodec_receive_frame(context, frame) == 0 &&
        frame->format == AV_PIX_FMT_RGB24) {
      picture.width = frame->width;
      picture.height = frame->height;
      for (int y = 0; y < frame->height; ++y) {
        picture.rgb.append(reinterpret_cast<const char*>(frame->data[0] + y * frame->linesize[0]),
                           static_cast<size_t>(frame->width) * 3);
      }
    }
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return picture;
}

// The mean absolute difference of two RGB24 pictures of one size, in
// levels of 255; 255 when the sizes differ.
inline double meanDifference(const std::string& a, const std::string& b) {
  if (a.size() != b.size() || a.empty()) return 255.0;
  double sum = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    sum += std::abs(static_cast<int>(static_cast<uint8_t>(a[i])) - static_cast<int>(static_cast<uint8_t>(b[i])));
  }
  return sum / static_cast<double>(a.size());
}

}  // namespace mpeg4media

#endif  // TESTS_CAMERA_MPEG4_MEDIA_H_
