// The audio output made by name: its keys, formats it refuses, sound
// written while stopped played oldest first within the cap, and a writer,
// the render thread and stop/start running together.
#include "camera/AudioOutputCoreAudio.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "audio/Capture.h"
#include "audio/OutputUnit.h"
#include "core/registry/exception.h"

namespace {

constexpr std::chrono::seconds kWait{20};
using platform::audio::Capture;
using platform::audio::OutputUnit;

std::shared_ptr<AudioOutput> make(const std::string& key, unsigned char channels, unsigned rate,
                                  AudioOutput::SampleFormat format) {
  registerAudioOutputs();
  return AudioOutputRegistry::instance().Create(key, channels, rate, format);
}

// A capture output and the capture it plays into.
struct Captured {
  std::shared_ptr<AudioOutput> output;
  std::shared_ptr<Capture> capture;
};

Captured makeCaptured(unsigned char channels, unsigned rate, AudioOutput::SampleFormat format) {
  Captured c;
  c.output = make("capture", channels, rate, format);
  c.capture = platform::audio::captures().back();
  return c;
}

// Mono 16-bit samples numbered first, first + 1, ... (never 0: 0 is silence).
void writeNumbered(AudioOutput& output, std::uint16_t first, std::size_t count) {
  std::vector<std::uint16_t> samples(count);
  for (std::size_t i = 0; i < count; ++i) samples[i] = static_cast<std::uint16_t>(first + i);
  output.write(reinterpret_cast<const unsigned char*>(samples.data()), static_cast<int>(count * 2));
}

std::vector<std::uint16_t> samplesOf(const Capture& capture) {
  auto bytes = capture.bytes();
  std::vector<std::uint16_t> samples(bytes.size() / 2);
  std::memcpy(samples.data(), bytes.data(), samples.size() * 2);
  return samples;
}

TEST(AudioOutputTest, KeysMakeANewOutputEachAndOthersAreUnknown) {
  for (const char* key : {"coreaudio", "capture", "null"}) {
    SCOPED_TRACE(key);
    auto a = make(key, 2, 8000, AudioOutput::kSampleS16Packed);
    auto b = make(key, 2, 8000, AudioOutput::kSampleS16Packed);
    ASSERT_NE(std::dynamic_pointer_cast<AudioOutputCoreAudio>(a), nullptr);
    EXPECT_NE(a, b);
    EXPECT_FALSE(a->setVolume(0.5f));
  }
  EXPECT_THROW(make("CoreAudio", 2, 8000, AudioOutput::kSampleS16Packed), papa::unregistered_creator);
}

TEST(AudioOutputTest, FrameSizeAndWhichFormatsStart) {
  struct Case {
    unsigned char channels;
    unsigned rate;
    AudioOutput::SampleFormat format;
    unsigned bytesPerFrame;
    bool starts;
  };
  const Case cases[] = {
      {2, 8000, AudioOutput::kSampleS16Packed, 4, true},  {1, 8000, AudioOutput::kSampleS16, 2, true},
      {2, 44100, AudioOutput::kSampleFloat, 8, true},     {1, 8000, AudioOutput::kSampleUnplayable, 0, false},
      {0, 8000, AudioOutput::kSampleS16Packed, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << int(c.channels) << " channels, format " << c.format);
    Captured out = makeCaptured(c.channels, c.rate, c.format);
    auto* core = static_cast<AudioOutputCoreAudio*>(out.output.get());
    EXPECT_EQ(core->bytesPerFrame(), c.bytesPerFrame);
    // Written before start: refused formats drop it.
    std::vector<unsigned char> bytes(4096, 0x11);
    out.output->write(bytes.data(), static_cast<int>(bytes.size()));
    EXPECT_EQ(out.output->start(), c.starts);
    EXPECT_EQ(core->playing(), c.starts);
    if (c.starts) {
      ASSERT_TRUE(out.capture->waitForFrames(OutputUnit::kFramesPerRender, kWait));
      EXPECT_EQ(out.capture->bytes()[0], 0x11);
    }
    EXPECT_EQ(out.output->stop(), 0);
    EXPECT_FALSE(core->playing());
  }
}

// Sound written while stopped (muted) plays oldest first after start
// (unmuted); past the 2-second cap the oldest goes. Then silence.
TEST(AudioOutputTest, WrittenWhileStoppedPlaysOldestFirstWithinTheCap) {
  const unsigned rate = 8000;
  const std::size_t cap = rate * AudioOutputCoreAudio::kBufferSeconds;
  struct Case {
    const char* name;
    std::size_t written;  // samples written while stopped
    std::size_t kept;     // of which the newest play
  };
  const Case cases[] = {{"within the cap", rate * 3 / 2, rate * 3 / 2},
                        {"exactly the cap", cap, cap},
                        {"past the cap", rate * 3, cap}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Captured out = makeCaptured(1, rate, AudioOutput::kSampleS16Packed);
    // Two writes, so that the order across writes shows too.
    writeNumbered(*out.output, 1, c.written / 2);
    writeNumbered(*out.output, static_cast<std::uint16_t>(1 + c.written / 2), c.written - c.written / 2);
    ASSERT_TRUE(out.output->start());
    ASSERT_TRUE(out.capture->waitForFrames(c.kept + OutputUnit::kFramesPerRender, kWait));
    EXPECT_EQ(out.output->stop(), 0);
    auto samples = samplesOf(*out.capture);
    std::uint16_t first = static_cast<std::uint16_t>(1 + c.written - c.kept);
    for (std::size_t i = 0; i < c.kept; ++i) ASSERT_EQ(samples[i], first + i) << "sample " << i;
    for (std::size_t i = c.kept; i < c.kept + OutputUnit::kFramesPerRender; ++i)
      ASSERT_EQ(samples[i], 0) << "sample " << i;
  }
}

TEST(AudioOutputTest, StartWhilePlayingKeepsPlayingAndStopKeepsTheBuffer) {
  Captured out = makeCaptured(1, 8000, AudioOutput::kSampleS16Packed);
  auto* core = static_cast<AudioOutputCoreAudio*>(out.output.get());
  ASSERT_TRUE(out.output->start());
  EXPECT_TRUE(out.output->start());
  EXPECT_TRUE(core->playing());
  EXPECT_EQ(out.output->stop(), 0);
  EXPECT_EQ(out.output->stop(), 0);
  std::size_t before = out.capture->frames();
  writeNumbered(*out.output, 1, 100);
  ASSERT_TRUE(out.output->start());
  ASSERT_TRUE(out.capture->waitForFrames(before + 100, kWait));
  out.output->stop();
  auto samples = samplesOf(*out.capture);
  for (std::size_t i = 0; i < 100; ++i) ASSERT_EQ(samples[before + i], 1 + i);
}

// A writer, the render thread and a controller stopping and starting the
// output at once (run under ThreadSanitizer too): whatever plays comes out
// in the order written, only the oldest ever dropped.
TEST(AudioOutputTest, WriterRenderAndStopStartTogether) {
  const unsigned rate = 48000;
  Captured out = makeCaptured(1, rate, AudioOutput::kSampleS16Packed);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    std::uint16_t next = 1;
    while (!done && next < 60000) {
      writeNumbered(*out.output, next, 256);
      next = static_cast<std::uint16_t>(next + 256);
      std::this_thread::yield();
    }
  });
  for (int i = 0; i < 20; ++i) {
    std::size_t seen = out.capture->frames();
    ASSERT_TRUE(out.output->start());
    ASSERT_TRUE(out.capture->waitForFrames(seen + OutputUnit::kFramesPerRender, kWait));
    EXPECT_EQ(out.output->stop(), 0);
  }
  done = true;
  writer.join();
  auto samples = samplesOf(*out.capture);
  std::uint16_t last = 0;
  std::size_t sound = 0;
  for (std::uint16_t s : samples) {
    if (s == 0) continue;
    ASSERT_GT(s, last);
    last = s;
    ++sound;
  }
  EXPECT_GT(sound, 0u);
}

}  // namespace
