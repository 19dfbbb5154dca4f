// The render core: what a render of N frames copies out of the ring, and
// what the ring keeps past its capacity, as a table of write/render steps.
#include "audio/RenderRing.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace platform::audio {
namespace {

// Byte i of the written stream; never 0, so played bytes differ from silence.
std::uint8_t streamByte(std::size_t i) { return static_cast<std::uint8_t>(i % 251 + 1); }

struct Step {
  enum Kind { kWrite, kRender } kind;
  std::size_t count;           // bytes to write, or frames to render
  std::size_t played = 0;      // render: frames expected from the buffer
  std::size_t firstByte = 0;   // render: stream index of the first played byte
};

struct RingCase {
  std::string name;
  unsigned bytesPerFrame;
  std::size_t capacityFrames;
  std::vector<Step> steps;
};

class RenderRingTest : public ::testing::TestWithParam<RingCase> {};

TEST_P(RenderRingTest, PlaysBufferedFramesOldestFirstThenSilence) {
  const RingCase& c = GetParam();
  RenderRing ring(c.bytesPerFrame, c.capacityFrames);
  std::size_t written = 0;
  for (std::size_t s = 0; s < c.steps.size(); ++s) {
    const Step& step = c.steps[s];
    SCOPED_TRACE("step " + std::to_string(s));
    if (step.kind == Step::kWrite) {
      std::vector<std::uint8_t> data(step.count);
      for (auto& b : data) b = streamByte(written++);
      ring.write(data.data(), data.size());
      continue;
    }
    // One guard byte past the block: render must not touch it.
    std::vector<std::uint8_t> out(step.count * c.bytesPerFrame + 1, 0xEE);
    EXPECT_EQ(ring.render(step.count, out.data()), step.played);
    std::size_t playedBytes = step.played * c.bytesPerFrame;
    for (std::size_t i = 0; i < playedBytes; ++i)
      ASSERT_EQ(out[i], streamByte(step.firstByte + i)) << "played byte " << i;
    for (std::size_t i = playedBytes; i + 1 < out.size(); ++i) ASSERT_EQ(out[i], 0) << "silence byte " << i;
    EXPECT_EQ(out.back(), 0xEE);
  }
  EXPECT_LE(ring.bufferedBytes(), ring.capacityBytes());
}

using S = Step;
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderRingTest,
    ::testing::Values(
        // 512 asked with 300 buffered: the 300, then 212 frames of silence.
        RingCase{"ShortBufferThenSilence", 4, 16000, {{S::kWrite, 300 * 4}, {S::kRender, 512, 300, 0}}},
        RingCase{"EmptyGivesSilence", 4, 16000, {{S::kRender, 512, 0, 0}}},
        // Written while stopped in pieces: the oldest plays first.
        RingCase{"OldestFirstAcrossWrites",
                 2,
                 16000,
                 {{S::kWrite, 10 * 2}, {S::kWrite, 20 * 2}, {S::kRender, 15, 15, 0}, {S::kRender, 512, 15, 30}}},
        // Past the cap the oldest go: 150 frames into 100 keep the last 100.
        RingCase{"PastCapOldestDropped", 2, 100, {{S::kWrite, 150 * 2}, {S::kRender, 512, 100, 50 * 2}}},
        RingCase{"PastCapAcrossWrites",
                 2,
                 100,
                 {{S::kWrite, 80 * 2}, {S::kWrite, 70 * 2}, {S::kRender, 512, 100, 50 * 2}}},
        // A partial frame waits for the rest of its bytes.
        RingCase{"PartialFrameWaits",
                 4,
                 100,
                 {{S::kWrite, 3}, {S::kRender, 8, 0, 0}, {S::kWrite, 5}, {S::kRender, 8, 2, 0}}},
        // Dropping past the cap keeps frames whole while a partial one waits:
        // 19 bytes into 16 drop one whole frame, leaving 3 frames and 3 bytes.
        RingCase{"PastCapKeepsFramesWhole", 4, 4, {{S::kWrite, 6}, {S::kWrite, 13}, {S::kRender, 8, 3, 4}}},
        // Around the end of the ring and back to its start.
        RingCase{"WrapsAround",
                 2,
                 8,
                 {{S::kWrite, 6 * 2}, {S::kRender, 4, 4, 0}, {S::kWrite, 5 * 2}, {S::kRender, 512, 7, 4 * 2}}},
        // A frame size of 0 (no channels, or no sample size): writes drop and
        // render copies nothing, never dividing by the frame size.
        RingCase{"ZeroFrameSize", 0, 100, {{S::kWrite, 64}, {S::kRender, 512, 0, 0}}}),
    [](const ::testing::TestParamInfo<RingCase>& info) { return info.param.name; });

}  // namespace
}  // namespace platform::audio
