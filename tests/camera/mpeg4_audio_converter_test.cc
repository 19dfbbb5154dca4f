// The sound converter against FFmpeg's own decoders and hand-made frames:
// what comes out is packed, one or two channels, float or signed 16-bit.
#include "camera/AudioConverter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace {

// Lets unique_ptr own the context, so the early return after a failed open frees it too. The
// FFmpeg call takes the pointer's address and nulls it, here the local copy.
struct CodecCloser {
  void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
using Codec = std::unique_ptr<AVCodecContext, CodecCloser>;

// Freeing the frame also drops its reference to the sample buffers.
struct FrameCloser {
  void operator()(AVFrame* f) const { av_frame_free(&f); }
};
using Frame = std::unique_ptr<AVFrame, FrameCloser>;

// Returns null if this FFmpeg lacks the decoder or cannot open it. Rate and channel layout are set
// before opening because raw G.711 data carries neither.
Codec openDecoder(AVCodecID id, int channels) {
  const AVCodec* codec = avcodec_find_decoder(id);
  if (!codec) return nullptr;
  Codec context(avcodec_alloc_context3(codec));
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, channels);
  if (avcodec_open2(context.get(), codec, nullptr) < 0) return nullptr;
  return context;
}

// The camera's codecs as this FFmpeg decodes them: AMR-NB as planar float,
// G.711 as 16-bit; either way a format the output plays.
TEST(MPEG4AudioConverterTest, TheCamerasCodecsConvertToAPlayableFormat) {
  // bytesPerFrame covers one sample of each channel: stereo mu-law is 2 channels of 2 bytes, mono
  // AMR-NB one float of 4.
  struct Case {
    const char* name;
    AVCodecID codec;
    int channels;
    AVSampleFormat decoded;
    AVSampleFormat played;
    int bytesPerFrame;
  };
  const Case cases[] = {
      {"AMR-NB", AV_CODEC_ID_AMR_NB, 1, AV_SAMPLE_FMT_FLTP, AV_SAMPLE_FMT_FLT, 4},
      {"G.711 mu-law", AV_CODEC_ID_PCM_MULAW, 1, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 2},
      {"G.711 A-law", AV_CODEC_ID_PCM_ALAW, 1, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 2},
      {"G.711 mu-law stereo", AV_CODEC_ID_PCM_MULAW, 2, AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Codec decoder = openDecoder(c.codec, c.channels);
    ASSERT_TRUE(decoder);
    // Checks the premise first, so a differing FFmpeg decoder shows up here and not as a converter
    // error.
    EXPECT_EQ(decoder->sample_fmt, c.decoded);
    AudioConverter converter;
    ASSERT_TRUE(converter.open(decoder.get()));
    EXPECT_EQ(converter.format(), c.played);
    EXPECT_EQ(converter.channels(), c.channels);
    EXPECT_EQ(converter.rate(), 8000);
    EXPECT_EQ(converter.bytesPerFrame(), c.bytesPerFrame);
  }
}

// A frame of `samples` samples per channel; channel k's samples are values[k].
template <typename Sample>
Frame makeFrame(AVSampleFormat format, int channels, const std::vector<std::vector<Sample>>& values) {
  // Sample must match the format's sample type, and each values[k] needs at least as many entries
  // as values[0], which sets the frame's length.
  Frame frame(av_frame_alloc());
  frame->format = format;
  frame->sample_rate = 8000;
  av_channel_layout_default(&frame->ch_layout, channels);
  frame->nb_samples = static_cast<int>(values[0].size());
  // The buffer is sized from format, layout and nb_samples, so those must be set before this call.
  EXPECT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
  const bool planar = av_sample_fmt_is_planar(format);
  for (int k = 0; k < channels; ++k) {
    for (int i = 0; i < frame->nb_samples; ++i) {
      auto* plane = reinterpret_cast<Sample*>(frame->extended_data[planar ? k : 0]);
      // Planar formats keep one plane per channel, indexed by sample. Packed ones share plane 0:
      // in stereo, sample 1 of channel 1 lands at index 1 * 2 + 1 = 3.
      plane[planar ? i : i * channels + k] = values[static_cast<size_t>(k)][static_cast<size_t>(i)];
    }
  }
  return frame;
}

template <typename Sample>
std::vector<Sample> samplesOf(const std::string& bytes) {
  // The division drops an incomplete last sample, and copying avoids reading the string's bytes
  // through a pointer of another type.
  std::vector<Sample> samples(bytes.size() / sizeof(Sample));
  std::memcpy(samples.data(), bytes.data(), samples.size() * sizeof(Sample));
  return samples;
}

// A context without a codec that just carries format, rate and layout. It lets the tests open the
// converter for formats the camera's codecs do not produce.
Codec unopenedDecoder(AVSampleFormat format, int channels) {
  Codec context(avcodec_alloc_context3(nullptr));
  context->sample_fmt = format;
  context->sample_rate = 8000;
  av_channel_layout_default(&context->ch_layout, channels);
  return context;
}

TEST(MPEG4AudioConverterTest, PlanarFloatIsInterleaved) {
  Codec decoder = unopenedDecoder(AV_SAMPLE_FMT_FLTP, 2);
  AudioConverter converter;
  ASSERT_TRUE(converter.open(decoder.get()));
  Frame frame = makeFrame<float>(AV_SAMPLE_FMT_FLTP, 2, {{0.25f, 0.5f, -0.5f}, {-0.25f, 0.125f, 0.75f}});
  std::string out;
  ASSERT_TRUE(converter.convert(frame.get(), &out));
  // Left and right alternate, sample by sample. The values are exact in binary, so comparing
  // floats for equality is sound.
  EXPECT_EQ(samplesOf<float>(out), (std::vector<float>{0.25f, -0.25f, 0.5f, 0.125f, -0.5f, 0.75f}));
}

TEST(MPEG4AudioConverterTest, MonoSixteenBitPassesUnchangedAndAppends) {
  Codec decoder = unopenedDecoder(AV_SAMPLE_FMT_S16, 1);
  AudioConverter converter;
  ASSERT_TRUE(converter.open(decoder.get()));
  std::string out;
  // The string is not cleared between rounds, so the second four samples must follow the first.
  // The extremes 32767 and -32768 would reveal any scaling or clipping.
  for (int round = 0; round < 2; ++round) {
    Frame frame = makeFrame<int16_t>(AV_SAMPLE_FMT_S16, 1, {{100, -200, 32767, -32768}});
    ASSERT_TRUE(converter.convert(frame.get(), &out));
  }
  EXPECT_EQ(samplesOf<int16_t>(out), (std::vector<int16_t>{100, -200, 32767, -32768, 100, -200, 32767, -32768}));
}

// Six channels become two: sound only on the front left stays on the left.
TEST(MPEG4AudioConverterTest, SurroundIsMixedDownToStereo) {
  Codec decoder = unopenedDecoder(AV_SAMPLE_FMT_S16P, 6);
  AudioConverter converter;
  ASSERT_TRUE(converter.open(decoder.get()));
  EXPECT_EQ(converter.channels(), 2);
  std::vector<std::vector<int16_t>> values(6, std::vector<int16_t>(4, 0));
  values[0] = {8000, 8000, 8000, 8000};  // front left
  Frame frame = makeFrame<int16_t>(AV_SAMPLE_FMT_S16P, 6, values);
  std::string out;
  ASSERT_TRUE(converter.convert(frame.get(), &out));
  const std::vector<int16_t> samples = samplesOf<int16_t>(out);
  // Four samples per channel give 4 * 2 = 8 values, so the mixdown may neither hold samples back
  // nor add any.
  ASSERT_EQ(samples.size(), 8u);
  for (size_t i = 0; i < samples.size(); i += 2) {
    // The left check is a loose floor because the mixdown may lower the level from 8000. The right
    // side gets no input and must be exactly zero.
    EXPECT_GT(samples[i], 1000) << "left " << i / 2;
    EXPECT_EQ(samples[i + 1], 0) << "right " << i / 2;
  }
}

TEST(MPEG4AudioConverterTest, AnUnopenedConverterAppendsNothing) {
  AudioConverter converter;
  Frame frame = makeFrame<int16_t>(AV_SAMPLE_FMT_S16, 1, {{1, 2, 3}});
  // Starting with text in the string shows both an unwanted append and an unwanted clear.
  std::string out = "kept";
  EXPECT_FALSE(converter.convert(frame.get(), &out));
  EXPECT_EQ(out, "kept");
}

}  // namespace
