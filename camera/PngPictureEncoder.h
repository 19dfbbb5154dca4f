// PngPictureEncoder: turns decoded pictures into PNG files of their own
// size in RGB24, quickly (no compression), for the camera client.
//
// Invariants:
// - The scaler, the RGB picture and the encoder are made for one size and
//   pixel format; a picture of another size or format rebuilds all three
//   before it is encoded.
// - A picture that cannot be converted or encoded gives an empty result and
//   leaves nothing half-built behind.
//
// The first encoder tunes the process's allocator once: buffers up to
// 32 MiB come from the heap and up to 64 MiB of freed memory stays there,
// so the pictures' buffers are reused instead of mapped afresh (and
// faulted in page by page) for every picture.
//
// Threads: one thread at a time (the decoder's video thread).
#ifndef CAMERA_PNGPICTUREENCODER_H_
#define CAMERA_PNGPICTUREENCODER_H_

#include <string>

struct AVCodecContext;
struct AVFrame;
struct AVPacket;
struct SwsContext;

class PngPictureEncoder {
 public:
  PngPictureEncoder();
  ~PngPictureEncoder();
  PngPictureEncoder(const PngPictureEncoder&) = delete;
  PngPictureEncoder& operator=(const PngPictureEncoder&) = delete;

  // The PNG file of frame; empty on failure.
  std::string encode(const AVFrame* frame);
  // How many times scaler, RGB picture and encoder were built.
  int builds() const { return builds_; }

 private:
  bool build(int width, int height, int format);
  void release();

  int width_ = 0;
  int height_ = 0;
  int format_ = -1;
  int builds_ = 0;
  SwsContext* scaler_ = nullptr;
  AVFrame* rgb_ = nullptr;
  AVCodecContext* encoder_ = nullptr;
  AVPacket* packet_ = nullptr;
};

#endif  // CAMERA_PNGPICTUREENCODER_H_
