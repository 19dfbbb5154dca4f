// The output unit: refused formats, the render thread's pace on the
// monotonic clock, and start/stop of a running unit.
#include "audio/OutputUnit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "audio/Capture.h"
#include "audio/Wav.h"

namespace platform::audio {
namespace {

constexpr std::chrono::seconds kWait{20};
using Clock = std::chrono::steady_clock;

PcmFormat s16(unsigned channels, unsigned rate) { return PcmFormat{channels, rate, 2, false}; }

// Counts the opens and closes of a capture back end.
class CountingBackEnd : public CaptureBackEnd {
 public:
  CountingBackEnd(std::shared_ptr<Capture> capture, std::atomic<int>* opens, std::atomic<int>* closes)
      : CaptureBackEnd(std::move(capture)), opens_(opens), closes_(closes) {}
  bool open(const PcmFormat& format) override {
    ++*opens_;
    return CaptureBackEnd::open(format);
  }
  void close() override {
    ++*closes_;
    CaptureBackEnd::close();
  }

 private:
  std::atomic<int>* opens_;
  std::atomic<int>* closes_;
};

// Records when each render ran; the test waits for a count.
struct RenderLog {
  std::mutex mutex;
  std::condition_variable cv;
  std::vector<Clock::time_point> times;
  std::vector<std::size_t> frames;

  OutputUnit::RenderCallback callback() {
    return [this](std::size_t n, std::uint8_t*) {
      std::lock_guard<std::mutex> lock(mutex);
      times.push_back(Clock::now());
      frames.push_back(n);
      cv.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex);
    return cv.wait_for(lock, kWait, [&] { return times.size() >= count; });
  }
};

TEST(OutputUnitTest, RefusesUnplayableFormatsWithoutOpeningTheBackEnd) {
  struct Case {
    const char* name;
    PcmFormat format;
  };
  const Case cases[] = {{"no channels", {0, 8000, 2, false}},
                        {"no sample size", {2, 8000, 0, false}},
                        {"no rate", {2, 0, 2, false}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::atomic<int> opens{0}, closes{0};
    RenderLog log;
    OutputUnit unit(c.format, std::make_unique<CountingBackEnd>(std::make_shared<Capture>(), &opens, &closes),
                    log.callback());
    EXPECT_FALSE(unit.start());
    EXPECT_FALSE(unit.running());
    EXPECT_EQ(opens, 0);
    unit.stop();
    EXPECT_EQ(closes, 0);
  }
}

// The k-th render (from 0) cannot come before start + k periods; at a
// generous bound it has come. Only the lower bound is exact.
TEST(OutputUnitTest, PullsBlocksOfFramesAtTheRate) {
  const unsigned rate = 48000;
  const std::size_t renders = 40;
  const auto period = std::chrono::nanoseconds(OutputUnit::kFramesPerRender * 1000000000ull / rate);
  RenderLog log;
  OutputUnit unit(s16(2, rate), std::make_unique<NullBackEnd>(), log.callback());
  auto before = Clock::now();
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(log.waitFor(renders));
  unit.stop();
  std::lock_guard<std::mutex> lock(log.mutex);
  for (std::size_t k = 0; k < renders; ++k) {
    EXPECT_EQ(log.frames[k], OutputUnit::kFramesPerRender);
    EXPECT_GE(log.times[k] - before, k * period) << "render " << k << " came early";
  }
  EXPECT_LT(log.times[renders - 1] - before, (renders - 1) * period + std::chrono::seconds(10));
}

// A second start is a no-op (the back end opened once); stop ends the
// render thread without waiting out the period, and start runs it again.
TEST(OutputUnitTest, StartWhileRunningIsANoOpAndStopIsPrompt) {
  std::atomic<int> opens{0}, closes{0};
  auto capture = std::make_shared<Capture>();
  RenderLog log;
  // One frame a second: a render thread sleeping out its period would hang stop.
  OutputUnit unit(s16(1, 1), std::make_unique<CountingBackEnd>(capture, &opens, &closes), log.callback());
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(log.waitFor(1));
  EXPECT_TRUE(unit.start());
  EXPECT_EQ(opens, 1);
  unit.stop();
  EXPECT_FALSE(unit.running());
  EXPECT_EQ(closes, 1);
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(log.waitFor(2));
  EXPECT_EQ(opens, 2);
  unit.stop();
  EXPECT_EQ(closes, 2);
  EXPECT_EQ(capture->frames(), 2 * OutputUnit::kFramesPerRender);
}

// What the capture back end pulled reads back as a WAV file of the format.
TEST(OutputUnitTest, CaptureKeepsWhatWasPulledAsWav) {
  auto capture = std::make_shared<Capture>();
  std::uint8_t next = 1;
  OutputUnit unit(s16(2, 8000), std::make_unique<CaptureBackEnd>(capture), [&next](std::size_t n, std::uint8_t* out) {
    for (std::size_t i = 0; i < n * 4; ++i) out[i] = next;
    ++next;
  });
  ASSERT_TRUE(unit.start());
  ASSERT_TRUE(capture->waitForFrames(3 * OutputUnit::kFramesPerRender, kWait));
  unit.stop();
  auto wav = decodeWav(capture->wav());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->format.channels, 2u);
  EXPECT_EQ(wav->format.rate, 8000u);
  EXPECT_EQ(wav->format.bytesPerSample, 2u);
  EXPECT_FALSE(wav->format.isFloat);
  ASSERT_EQ(wav->pcm, capture->bytes());
  ASSERT_GE(wav->pcm.size(), 3 * OutputUnit::kFramesPerRender * 4);
  for (std::size_t block = 0; block < 3; ++block)
    EXPECT_EQ(wav->pcm[block * OutputUnit::kFramesPerRender * 4], block + 1) << "block " << block;
}

// The default plays: a sound card through ALSA when the build has it and
// one answers, else nothing; never the capture, which keeps what it plays.
TEST(OutputUnitTest, DefaultBackEndPlaysAndCaptureIsAskedForByName) {
  const std::vector<std::string> names = backEndNames();
  const bool alsa = std::find(names.begin(), names.end(), "alsa") != names.end();
  const struct {
    const char* requested;
    bool soundCard;
    std::string chosen;
  } cases[] = {
      {nullptr, false, "null"},
      {nullptr, true, alsa ? "alsa" : "null"},
      {"", true, alsa ? "alsa" : "null"},
      {"coreaudio", false, "null"},
      {"capture", false, "capture"},
      {"null", true, "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.requested ? c.requested : "(unset)") + (c.soundCard ? " with a card" : ""));
    EXPECT_EQ(chooseBackEndName(c.requested, c.soundCard), c.chosen);
  }
  if (std::getenv("HOMEREACH_AUDIO") == nullptr) {
    EXPECT_NE(defaultBackEndName(), "capture");
  }
  for (const std::string& name : names) EXPECT_NE(makeBackEnd(name), nullptr) << name;
  EXPECT_EQ(makeBackEnd("coreaudio"), nullptr);
}

// A capture is listed while its back end lives, and leaves with it.
TEST(OutputUnitTest, ACaptureLeavesTheListWithItsBackEnd) {
  const size_t before = captures().size();
  std::unique_ptr<BackEnd> backEnd = makeBackEnd("capture");
  std::vector<std::shared_ptr<Capture>> listed = captures();
  ASSERT_EQ(listed.size(), before + 1);
  std::weak_ptr<Capture> capture = listed.back();
  listed.clear();
  backEnd.reset();
  EXPECT_EQ(captures().size(), before);
  EXPECT_TRUE(capture.expired());
}

// A capture keeps the last minute of what it was fed, whole frames in
// order, and still counts every frame.
TEST(OutputUnitTest, ACaptureKeepsTheLastMinute) {
  Capture capture;
  capture.setFormat(s16(1, 8000));
  const std::size_t kept = std::size_t{Capture::kKeptSeconds} * 8000;
  // 2.5 minutes in blocks of 512 numbered frames (the block's number in
  // each sample).
  const std::size_t blocks = kept * 5 / 2 / OutputUnit::kFramesPerRender;
  std::vector<std::uint8_t> block(OutputUnit::kFramesPerRender * 2);
  for (std::size_t b = 0; b < blocks; ++b) {
    for (std::size_t i = 0; i < OutputUnit::kFramesPerRender; ++i) {
      block[2 * i] = static_cast<std::uint8_t>(b);
      block[2 * i + 1] = static_cast<std::uint8_t>(b >> 8);
    }
    capture.append(block.data(), block.size());
  }
  EXPECT_EQ(capture.frames(), blocks * OutputUnit::kFramesPerRender);
  const std::vector<std::uint8_t> bytes = capture.bytes();
  ASSERT_EQ(bytes.size(), kept * 2);
  const std::size_t firstKept = blocks * OutputUnit::kFramesPerRender - kept;
  for (std::size_t frame : {std::size_t{0}, kept / 2, kept - 1}) {
    const std::size_t number = (firstKept + frame) / OutputUnit::kFramesPerRender;
    EXPECT_EQ(bytes[2 * frame] | (bytes[2 * frame + 1] << 8), static_cast<int>(number & 0xFFFF)) << frame;
  }
  auto wav = decodeWav(capture.wav());
  ASSERT_TRUE(wav);
  EXPECT_EQ(wav->pcm, bytes);
}

}  // namespace
}  // namespace platform::audio
