/*
 * Converts decoded frames through a libswresample context that is built on demand. open fixes the
 * output side; convert then has prepare match the context to each frame's format, layout and rate
 * before appending the result. A change of input in mid-stream therefore rebuilds the context
 * while the output stays the same.
 */
#include "camera/AudioConverter.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
#include <libswresample/swresample.h>
}

namespace {

// Planar formats are mapped to their packed twin first, so planar float counts as float too.
bool isFloat(AVSampleFormat format) {
  const AVSampleFormat packed = av_get_packed_sample_fmt(format);
  return packed == AV_SAMPLE_FMT_FLT || packed == AV_SAMPLE_FMT_DBL;
}

// A frame's layout, or the default one of its channel count when the
// decoder left the order unspecified.
void frameLayout(const AVFrame* frame, AVChannelLayout* layout) {
  if (frame->ch_layout.order != AV_CHANNEL_ORDER_UNSPEC) {
    av_channel_layout_copy(layout, &frame->ch_layout);
  } else {
    av_channel_layout_default(layout, frame->ch_layout.nb_channels);
  }
}

}  // namespace

AudioConverter::~AudioConverter() {
  swr_free(&swr_);
  av_channel_layout_uninit(&layout_);
  av_channel_layout_uninit(&inLayout_);
}

bool AudioConverter::open(const AVCodecContext* decoder) {
  if (decoder->sample_rate <= 0 || decoder->sample_fmt == AV_SAMPLE_FMT_NONE) return false;
  format_ = isFloat(decoder->sample_fmt) ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_S16;
  // A decoder that does not know its channels yet is taken as stereo.
  const int in = decoder->ch_layout.nb_channels;
  channels_ = in == 1 ? 1 : 2;
  rate_ = decoder->sample_rate;
  av_channel_layout_uninit(&layout_);
  av_channel_layout_default(&layout_, channels_);
  return true;
}

int AudioConverter::bytesPerFrame() const { return channels_ * av_get_bytes_per_sample(format_); }

bool AudioConverter::prepare(const AVFrame* frame) {
  const auto format = static_cast<AVSampleFormat>(frame->format);
  AVChannelLayout layout{};
  frameLayout(frame, &layout);
  // Reusing the context saves a new setup per frame and keeps samples it may still hold back.
  const bool same = swr_ && format == inFormat_ && frame->sample_rate == inRate_ &&
                    av_channel_layout_compare(&layout, &inLayout_) == 0;
  if (same) {
    av_channel_layout_uninit(&layout);
    return true;
  }
  swr_free(&swr_);
  av_channel_layout_uninit(&inLayout_);
  inLayout_ = layout;  // takes it over
  inFormat_ = format;
  inRate_ = frame->sample_rate;
  if (swr_alloc_set_opts2(&swr_, &layout_, format_, rate_, &inLayout_, inFormat_, inRate_, 0, nullptr) < 0 ||
      swr_init(swr_) < 0) {
    // Leaves swr_ null, so the next frame tries the setup again instead of passing as the same
    // input.
    swr_free(&swr_);
    return false;
  }
  return true;
}

bool AudioConverter::convert(const AVFrame* frame, std::string* out) {
  if (channels_ == 0 || frame->nb_samples <= 0 || frame->sample_rate <= 0 || frame->ch_layout.nb_channels <= 0) {
    return false;
  }
  if (!prepare(frame)) return false;
  // An upper bound that includes samples still held in the context, so the actual count may be
  // smaller.
  const int most = swr_get_out_samples(swr_, frame->nb_samples);
  if (most < 0) return false;
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(most) * static_cast<size_t>(bytesPerFrame()));
  // Taken after the resize, which may move the buffer. Packed output needs just this one plane
  // pointer.
  auto* target = reinterpret_cast<uint8_t*>(&(*out)[start]);
  const int made = swr_convert(swr_, &target, most, const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
  // Trims to what was made: with 16-bit stereo, room for 1056 frames is 4224 bytes, and 1024 made
  // leave 4096. A failure restores the old length.
  out->resize(start + static_cast<size_t>(made > 0 ? made : 0) * static_cast<size_t>(bytesPerFrame()));
  return made >= 0;
}
