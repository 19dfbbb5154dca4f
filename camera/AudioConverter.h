// AudioConverter: turns decoded sound frames into the bytes an AudioOutput
// plays: packed (interleaved) samples with one or two channels at the
// decoder's rate. Float sound stays float (FLT), any other becomes signed
// 16-bit (S16); more than two channels are mixed down to two.
//
// Invariants:
// - The output's format, channels and rate are fixed by open; frames whose
//   format, layout or rate differ from the decoder's are converted to them.
// - convert never divides by the frame size: an unopened converter or a
//   frame it cannot take gives false and appends nothing.
#ifndef CAMERA_AUDIOCONVERTER_H_
#define CAMERA_AUDIOCONVERTER_H_

#include <string>

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/samplefmt.h>
}

struct AVCodecContext;
struct AVFrame;
struct SwrContext;

class AudioConverter {
 public:
  AudioConverter() = default;
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  // Fixes the output from an opened decoder; false when it gives no usable
  // rate or sample format.
  bool open(const AVCodecContext* decoder);

  AVSampleFormat format() const { return format_; }  // AV_SAMPLE_FMT_FLT or _S16
  int channels() const { return channels_; }         // 1 or 2 once open
  int rate() const { return rate_; }                 // Hz
  int bytesPerFrame() const;

  // Appends the frame's sound, converted, to *out.
  bool convert(const AVFrame* frame, std::string* out);

 private:
  // Sets the converter up for frames like this one.
  bool prepare(const AVFrame* frame);

  AVSampleFormat format_ = AV_SAMPLE_FMT_NONE;
  int channels_ = 0;
  int rate_ = 0;
  AVChannelLayout layout_{};

  SwrContext* swr_ = nullptr;
  // What swr_ was set up for.
  AVSampleFormat inFormat_ = AV_SAMPLE_FMT_NONE;
  int inRate_ = 0;
  AVChannelLayout inLayout_{};
};

#endif  // CAMERA_AUDIOCONVERTER_H_
