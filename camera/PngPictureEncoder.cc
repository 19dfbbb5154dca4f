#include "camera/PngPictureEncoder.h"

#include <malloc.h>

#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswscale/swscale.h>
}

namespace {

// Every picture makes and drops two buffers of its PNG's size (FFmpeg's
// packet and our copy), 25 times a second. glibc returns freed memory that
// large to the system and maps it afresh for the next picture, so each
// 4 KiB of every picture cost a page fault: at 720p that was most of the
// time of a picture. Such buffers stay in the heap, and freed memory up to
// a few pictures' worth stays there for the next ones (process-wide).
void keepPictureMemory() {
  static std::once_flag once;
  std::call_once(once, [] {
    mallopt(M_MMAP_THRESHOLD, 32 * 1024 * 1024);
    mallopt(M_TRIM_THRESHOLD, 64 * 1024 * 1024);
  });
}

}  // namespace

PngPictureEncoder::PngPictureEncoder() { keepPictureMemory(); }

PngPictureEncoder::~PngPictureEncoder() { release(); }

std::string PngPictureEncoder::encode(const AVFrame* frame) {
  if (frame->width <= 0 || frame->height <= 0) return std::string();
  if (!encoder_ || frame->width != width_ || frame->height != height_ || frame->format != format_) {
    release();
    if (!build(frame->width, frame->height, frame->format)) {
      release();
      return std::string();
    }
  }
  if (av_frame_make_writable(rgb_) < 0) return std::string();
  if (sws_scale(scaler_, frame->data, frame->linesize, 0, height_, rgb_->data, rgb_->linesize) != height_) {
    return std::string();
  }
  if (avcodec_send_frame(encoder_, rgb_) < 0) return std::string();
  std::string png;
  if (avcodec_receive_packet(encoder_, packet_) == 0) {
    png.assign(reinterpret_cast<const char*>(packet_->data), packet_->size);
    av_packet_unref(packet_);
  }
  return png;
}

bool PngPictureEncoder::build(int width, int height, int format) {
  ++builds_;
  width_ = width;
  height_ = height;
  format_ = format;
  scaler_ = sws_getContext(width, height, static_cast<AVPixelFormat>(format), width, height, AV_PIX_FMT_RGB24,
                           SWS_BICUBIC, nullptr, nullptr, nullptr);
  if (!scaler_) return false;
  rgb_ = av_frame_alloc();
  if (!rgb_) return false;
  rgb_->width = width;
  rgb_->height = height;
  rgb_->format = AV_PIX_FMT_RGB24;
  if (av_frame_get_buffer(rgb_, 0) < 0) return false;
  const AVCodec* png = avcodec_find_encoder(AV_CODEC_ID_PNG);
  if (!png) return false;
  encoder_ = avcodec_alloc_context3(png);
  packet_ = av_packet_alloc();
  if (!encoder_ || !packet_) return false;
  encoder_->width = width;
  encoder_->height = height;
  encoder_->pix_fmt = AV_PIX_FMT_RGB24;
  encoder_->compression_level = 0;
  encoder_->bits_per_raw_sample = 8;
  // The encoder does not open without a time base; PNG ignores its value.
  encoder_->time_base = AVRational{1, 25};
  return avcodec_open2(encoder_, png, nullptr) >= 0;
}

void PngPictureEncoder::release() {
  avcodec_free_context(&encoder_);
  av_packet_free(&packet_);
  av_frame_free(&rgb_);
  sws_freeContext(scaler_);
  scaler_ = nullptr;
  format_ = -1;
}
