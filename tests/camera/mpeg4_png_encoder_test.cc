// The decoder's PNG encoder over a series of pictures: each PNG has its
// picture's size and content, and the scaler, RGB picture and encoder are
// rebuilt exactly when the size or the pixel format changes.
#include "camera/PngPictureEncoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "mpeg4_media.h"

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

namespace {

// A picture of one grey (full range) in the format; RGB24 pictures get a
// gradient instead, which must come back exactly.
AVFrame* makeFrame(int width, int height, AVPixelFormat format, int grey) {
  AVFrame* frame = av_frame_alloc();
  frame->width = width;
  frame->height = height;
  frame->format = format;
  if (width > 0 && height > 0) {
    EXPECT_EQ(av_frame_get_buffer(frame, 0), 0);
    if (format == AV_PIX_FMT_RGB24) {
      for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width * 3; ++x) frame->data[0][y * frame->linesize[0] + x] = static_cast<uint8_t>(x + y);
      }
    } else {
      const bool yuv444 = format == AV_PIX_FMT_YUVJ444P;
      const int chromaHeight = yuv444 ? height : height / 2;
      const int chromaWidth = yuv444 ? width : width / 2;
      for (int y = 0; y < height; ++y) memset(frame->data[0] + y * frame->linesize[0], grey, width);
      for (int p = 1; p <= 2; ++p) {
        for (int y = 0; y < chromaHeight; ++y) memset(frame->data[p] + y * frame->linesize[p], 128, chromaWidth);
      }
    }
  }
  return frame;
}

TEST(MPEG4PngEncoderTest, EachPictureAtItsSizeRebuildingOnChange) {
  struct Step {
    int width;
    int height;
    AVPixelFormat format;
    int grey;
    int builds;  // after the picture
  };
  const Step steps[] = {
      {320, 240, AV_PIX_FMT_YUVJ420P, 100, 1},
      {320, 240, AV_PIX_FMT_YUVJ420P, 180, 1},  // the same size and format: reused
      {640, 480, AV_PIX_FMT_YUVJ420P, 60, 2},
      {640, 480, AV_PIX_FMT_YUVJ444P, 60, 3},
      {640, 480, AV_PIX_FMT_RGB24, 0, 4},
      {0, 0, AV_PIX_FMT_YUVJ420P, 0, 4},  // no picture: nothing
      {176, 144, AV_PIX_FMT_YUVJ420P, 30, 5},
  };
  PngPictureEncoder encoder;
  for (const Step& step : steps) {
    SCOPED_TRACE(std::to_string(step.width) + "x" + std::to_string(step.height) + " " +
                 av_get_pix_fmt_name(step.format));
    AVFrame* frame = makeFrame(step.width, step.height, step.format, step.grey);
    const std::string png = encoder.encode(frame);
    EXPECT_EQ(encoder.builds(), step.builds);
    if (step.width == 0) {
      EXPECT_TRUE(png.empty());
    } else {
      mpeg4media::Picture picture = mpeg4media::decodePng(png);
      EXPECT_EQ(picture.width, step.width);
      EXPECT_EQ(picture.height, step.height);
      std::string expected;
      for (int y = 0; y < step.height; ++y) {
        for (int x = 0; x < step.width * 3; ++x) {
          expected.push_back(static_cast<char>(step.format == AV_PIX_FMT_RGB24 ? x + y : step.grey));
        }
      }
      EXPECT_LT(mpeg4media::meanDifference(picture.rgb, expected), 1.0);
    }
    av_frame_free(&frame);
  }
}

}  // namespace
