// The decoder's sound from the simulated RTSP camera, through the relay
// and the simulated camera's RTSP over HTTP: what the capture output played
// (its WAV read by ffprobe, its samples by a Goertzel filter), the sound of
// a stream without video until the watchdog, and muting.
#include <gtest/gtest.h>
#include <json/json.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "audio/Capture.h"
#include "camera/AudioSync.h"
#include "camera/LanDeviceCamera.h"
#include "camera/MPEG4Client.h"
#include "camera/VideoDecoder.h"
#include "core/config/JsonRead.h"
#include "core/tunnel/tunnel_fixture.h"
#include "support/camera_server.h"
#include "support/eventually.h"
#include "support/peer_process.h"
#include "support/rtsp_camera.h"
#include "support/sanitizers.h"
#include "support/test_configuration.h"

namespace mpeg4_audio_client_test {
namespace {

using Captures = std::vector<std::shared_ptr<platform::audio::Capture>>;

// The outputs the decoders make by the key "coreaudio" play into the
// process's default back end: these tests listen, so they ask for the
// capture (unless the environment names another).
[[maybe_unused]] const bool kCaptureByDefault = setenv("HOMEREACH_AUDIO", "capture", 0) == 0;

using testsupport::CameraServer;
using testsupport::RtspCamera;
using Clock = std::chrono::steady_clock;

// Intervals at a fifth; the watchdog's test runs it at a fifth too (6 s).
constexpr float kScale = 0.2f;

// How long sound may stay dropped while the pictures are behind: a
// sanitizer's picture conversion on a busy machine can lag for long.
constexpr std::chrono::seconds kSoundBound{60};

// Counts the pictures and errors; stallFor makes the next picture's show
// hold the loop thread that long, as a busy machine's loop would.
class Recorder : public VideoDecoderCallback {
 public:
  void onFrame(std::shared_ptr<VideoDecoder>, std::string, ImageType type) override {
    std::chrono::milliseconds stall{0};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (type == kImagePNG) pictures_++;
      std::swap(stall, stall_);
    }
    if (stall.count() > 0) {
      std::this_thread::sleep_for(stall);
      std::lock_guard<std::mutex> lock(mutex_);
      stalls_++;
    }
  }
  void stallFor(std::chrono::milliseconds stall) {
    std::lock_guard<std::mutex> lock(mutex_);
    stall_ = stall;
  }
  int stalls() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return stalls_;
  }
  void onError(std::shared_ptr<VideoDecoder>, std::string message) override {
    std::lock_guard<std::mutex> lock(mutex_);
    errors_.push_back(std::move(message));
  }
  int pictures() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return pictures_;
  }
  std::vector<std::string> errors() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return errors_;
  }

 private:
  mutable std::mutex mutex_;
  int pictures_ = 0;
  std::vector<std::string> errors_;
  std::chrono::milliseconds stall_{0};
  int stalls_ = 0;
};

// Mono samples of a capture, as doubles (a stereo capture's left channel).
std::vector<double> samplesOf(const platform::audio::Capture& capture) {
  const platform::audio::PcmFormat format = capture.format();
  const std::vector<std::uint8_t> bytes = capture.bytes();
  std::vector<double> samples;
  if (format.bytesPerFrame() == 0) return samples;
  for (size_t at = 0; at + format.bytesPerFrame() <= bytes.size(); at += format.bytesPerFrame()) {
    if (format.isFloat) {
      float f;
      std::memcpy(&f, &bytes[at], sizeof f);
      samples.push_back(f);
    } else {
      int16_t s;
      std::memcpy(&s, &bytes[at], sizeof s);
      samples.push_back(s / 32768.0);
    }
  }
  return samples;
}

// The share of a window's power at the frequency (Goertzel): about 1 for a
// pure tone there, about 0 for one far from it.
double toneShare(const double* x, size_t n, double frequency, double rate) {
  const double coefficient = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
  double s1 = 0.0, s2 = 0.0, energy = 0.0;
  for (size_t i = 0; i < n; ++i) {
    const double s0 = x[i] + coefficient * s1 - s2;
    s2 = s1;
    s1 = s0;
    energy += x[i] * x[i];
  }
  const double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
  return energy > 0.0 ? 2.0 * power / (static_cast<double>(n) * energy) : 0.0;
}

struct ToneReport {
  int windows = 0;   // of 0.1 s, from the first sound on
  int sounding = 0;  // windows that sound throughout
  double share1000 = 0.0;  // mean over the sounding windows
  double share500 = 0.0;
};

// Whether every 10 ms of the window sounds: a window holding the edge of a
// dropout mixes silence into its spectrum, so it is not judged.
bool soundsThroughout(const double* x, size_t n, double rate) {
  const size_t block = std::max<size_t>(1, static_cast<size_t>(rate / 100));
  for (size_t at = 0; at + block <= n; at += block) {
    double energy = 0.0;
    for (size_t i = at; i < at + block; ++i) energy += x[i] * x[i];
    if (std::sqrt(energy / static_cast<double>(block)) < 0.01) return false;
  }
  return true;
}

// What the samples from `from` (seconds) on hold, in windows of 0.1 s;
// leading silence (before the first sound came) is not counted.
ToneReport tones(const std::vector<double>& samples, double rate, double from = 0.0) {
  ToneReport r;
  const size_t n = static_cast<size_t>(rate / 10);
  size_t at = static_cast<size_t>(from * rate);
  while (at < samples.size() && std::fabs(samples[at]) < 0.01) at++;
  for (; at + n <= samples.size(); at += n) {
    r.windows++;
    if (!soundsThroughout(&samples[at], n, rate)) continue;
    r.sounding++;
    r.share1000 += toneShare(&samples[at], n, 1000.0, rate);
    r.share500 += toneShare(&samples[at], n, 500.0, rate);
  }
  if (r.sounding > 0) r.share1000 /= r.sounding, r.share500 /= r.sounding;
  return r;
}

// The sound carries the camera's 1 kHz tone and nothing near 500 Hz, with
// at most a few windows of silence (late packets) between. Sound is held to
// the shown picture: where pictures fell behind (a busy machine, a
// sanitizer) the sound too far from them is rightly paused or dropped, and
// then only what sounded is judged. `heldForPictures` counts those packets
// over the window; under a sanitizer the output can also run dry while the
// decoder catches up.
void expectTone(const ToneReport& r, unsigned heldForPictures = 0) {
  EXPECT_GT(r.windows, 10);
  if (!testsupport::kThreadSanitizer && !testsupport::kAddressSanitizer && heldForPictures == 0) {
    EXPECT_GE(r.sounding, r.windows * 8 / 10) << r.windows << " windows, no sound held for the pictures";
  } else {
    EXPECT_GT(r.sounding, 0) << r.windows << " windows";
  }
  EXPECT_GT(r.share1000, 0.8);
  EXPECT_LT(r.share500, 0.02);
}

class MPEG4AudioTest : public TunnelTest {
 protected:
  void SetUp() override {
    TunnelTest::SetUp();
    std::string error;
    ASSERT_TRUE(rtsp_.start(&error)) << error;
    LongIntervals::setScaleForTesting(kScale);
    registerMPEG4Client();
    ASSERT_TRUE(jsonread::parse(CameraServer::kRecord, &record_));
    record_["videoStreamParams"]["rtspPort"] = rtsp_.port();
    ASSERT_TRUE(camera_.start(Json::writeString(Json::StreamWriterBuilder(), record_), testsupport::CameraKnobs(),
                              &error))
        << error;
    recorder_ = std::make_shared<Recorder>();
  }
  void TearDown() override {
    if (decoder_) decoder_->stop();
    decoder_.reset();
    env_->setSetting("mute", "");
    TunnelTest::TearDown();
  }

  // A decoder of the mount that reads through its relay and the simulated
  // camera's RTSP over HTTP (its low-resolution path names the mount).
  std::shared_ptr<MPEG4Client> makeDecoder(const std::string& mount) {
    auto gateway = testsupport::makeGateway(7, "3.2", 0, false, 0, 0);
    Json::Value v = CameraServer::rtspOverHttpRecord(record_, camera_.port(), mount);
    v["lanDeviceId"] = 41;
    auto camera = std::make_shared<LanDeviceCamera>("camera", gateway, v);
    camera->nativeRtspOverHttp = true;
    auto decoder = std::dynamic_pointer_cast<MPEG4Client>(
        VideoDecoderRegistry::instance().Create("H264", camera, make("TunnelViaDirect", gateway), recorder_));
    EXPECT_NE(decoder, nullptr);
    return decoder;
  }

  // The capture of the output the decoder made: one not among `before`.
  std::shared_ptr<platform::audio::Capture> newCapture(const Captures& before) {
    std::shared_ptr<platform::audio::Capture> capture;
    EXPECT_TRUE(eventually([&] {
      for (const auto& c : platform::audio::captures()) {
        if (std::find(before.begin(), before.end(), c) == before.end()) capture = c;
      }
      return capture != nullptr;
    }));
    return capture;
  }

  RtspCamera rtsp_;
  CameraServer camera_;
  Json::Value record_;
  testsupport::TempDir dir_;
  std::shared_ptr<Recorder> recorder_;
  std::shared_ptr<MPEG4Client> decoder_;
};

// Every mount with sound: the WAV of what played has the stream's rate, one
// or two channels and lasts as long as the output played (within 10 %); it
// carries the 1 kHz tone.
TEST_F(MPEG4AudioTest, PlaysEachMountsToneThroughTheRelay) {
  const double kPlaySeconds = 4.0;
  for (const testsupport::RtspMount& m : RtspCamera::audioMounts()) {
    SCOPED_TRACE(m.path);
    const Captures before = platform::audio::captures();
    decoder_ = makeDecoder(m.path);
    ASSERT_TRUE(decoder_->start(true));
    std::shared_ptr<platform::audio::Capture> capture = newCapture(before);
    ASSERT_TRUE(capture);
    const int shownBefore = recorder_->pictures();
    ASSERT_TRUE(eventually([&] { return capture->frames() > 0; }));
    const Clock::time_point started = Clock::now();
    const size_t rate = static_cast<size_t>(m.audioRate);
    // The tone is judged once the pictures flow: sound is held to the shown
    // picture, so while the decoder warms up on a busy machine the sound
    // ahead of it is rightly dropped.
    if (!m.video.empty()) {
      ASSERT_TRUE(eventually([&] { return recorder_->pictures() >= shownBefore + 10; }));
    }
    const size_t from = capture->frames();
    const double fromSeconds = static_cast<double>(from) / static_cast<double>(rate);
    const unsigned heldFrom = decoder_->soundHeldForPictures();
    ASSERT_TRUE(eventually([&] { return capture->frames() >= from + static_cast<size_t>(kPlaySeconds * rate); }));
    // Where pictures fell behind, the sound ahead of them was dropped
    // until they caught up (a sanitizer's decoder may take long): wait on
    // until half a second of it sounded whole.
    size_t looked = 0;
    const bool sounded = testsupport::eventuallyWithin(kSoundBound, [&] {
      if (capture->frames() < looked + rate / 10) return false;
      looked = capture->frames();
      return tones(samplesOf(*capture), static_cast<double>(rate), fromSeconds).sounding >= 5;
    });
    const unsigned held = decoder_->soundHeldForPictures() - heldFrom;
    // Pictures that fell behind the live sound catch up with it, so the
    // sound beside them always plays again: there is a tone to judge.
    ASSERT_TRUE(sounded) << "no tone: " << held << " packets held for the pictures, the last sound "
                         << decoder_->soundLeadOverPictures() << " s ahead of them, "
                         << tones(samplesOf(*capture), static_cast<double>(rate), fromSeconds).sounding
                         << " windows sounded";
    decoder_->stop();
    const double played = std::chrono::duration<double>(Clock::now() - started).count();
    decoder_.reset();

    const std::string wav = dir_.path() + "/played.wav";
    const std::string probe = dir_.path() + "/probe.txt";
    ASSERT_TRUE(capture->saveWav(wav));
    ASSERT_EQ(testsupport::runCommand({testsupport::findProgram("ffprobe"), "-v", "error", "-show_entries",
                                       "stream=sample_rate,channels:format=duration", "-of", "json", wav},
                                      probe),
              0)
        << testsupport::readFile(probe);
    Json::Value info;
    ASSERT_TRUE(jsonread::parse(testsupport::readFile(probe), &info)) << testsupport::readFile(probe);
    EXPECT_EQ(info["streams"][0]["sample_rate"].asString(), std::to_string(m.audioRate));
    const int channels = info["streams"][0]["channels"].asInt();
    EXPECT_TRUE(channels == 1 || channels == 2) << channels;
    const double length = std::stod(info["format"]["duration"].asString());
    EXPECT_NEAR(length, played, played * 0.1);

    expectTone(tones(samplesOf(*capture), m.audioRate, fromSeconds), held);
  }
}

// A loop held for seconds (a busy machine) leaves the pictures that far
// behind the live camera, beyond the sound's bound: the pictures catch up
// with the live stream, and the sound beside them plays again, the tone
// throughout. Each stall well beyond the sound's bound, one beyond the
// interval that counts as a jump in time stamps.
TEST_F(MPEG4AudioTest, SoundComesBackOnceThePicturesCaughtUpAfterAStall) {
  const std::chrono::milliseconds stalls[] = {std::chrono::milliseconds(4000), std::chrono::milliseconds(11000)};
  for (const std::chrono::milliseconds stall : stalls) {
    SCOPED_TRACE(std::to_string(stall.count()) + " ms stall");
    recorder_ = std::make_shared<Recorder>();
    const Captures before = platform::audio::captures();
    decoder_ = makeDecoder(RtspCamera::kH264Pcmu);
    // Read from the camera directly: the relay would be held with the loop.
    decoder_->setInput(rtsp_.url(RtspCamera::kH264Pcmu));
    ASSERT_TRUE(decoder_->start(true));
    std::shared_ptr<platform::audio::Capture> capture = newCapture(before);
    ASSERT_TRUE(capture);
    ASSERT_TRUE(eventually([&] { return recorder_->pictures() >= 10 && capture->frames() > 0; }));
    const size_t rate = static_cast<size_t>(capture->format().rate);

    recorder_->stallFor(stall);
    ASSERT_TRUE(eventually([&] { return recorder_->stalls() == 1; }));
    const int shownAfterStall = recorder_->pictures();

    // The pictures catch up, and sound near them plays at once again.
    ASSERT_TRUE(testsupport::eventuallyWithin(kSoundBound, [&] {
      const double lead = decoder_->soundLeadOverPictures();
      return lead < AudioSync::kWaitAheadSeconds && lead > -AudioSync::kMaxBehindSeconds;
    })) << "the sound stayed " << decoder_->soundLeadOverPictures() << " s ahead of the pictures";
    const size_t from = capture->frames();
    const double fromSeconds = static_cast<double>(from) / static_cast<double>(rate);
    const unsigned heldFrom = decoder_->soundHeldForPictures();
    ASSERT_TRUE(eventually([&] { return capture->frames() >= from + 3 * rate; }));
    const unsigned held = decoder_->soundHeldForPictures() - heldFrom;
    // A sanitizer's decoder may show fewer than 25 a second: wait for them.
    EXPECT_TRUE(eventually([&] { return recorder_->pictures() > shownAfterStall + 25; })) << "the pictures stopped";
    EXPECT_LT(decoder_->soundLeadOverPictures(), AudioSync::kWaitAheadSeconds);
    decoder_->stop();
    decoder_.reset();
    expectTone(tones(samplesOf(*capture), static_cast<double>(rate), fromSeconds), held);
  }
}

// A stream with no video plays its sound all along, with no picture to
// keep in step with, until the watchdog reports "timeout" (6 s here).
TEST_F(MPEG4AudioTest, SoundWithoutVideoPlaysUntilTheWatchdog) {
  LongIntervals::setReplyScaleForTesting(kScale);
  const Captures before = platform::audio::captures();
  decoder_ = makeDecoder(RtspCamera::kAmr);
  ASSERT_TRUE(decoder_->start(true));
  std::shared_ptr<platform::audio::Capture> capture = newCapture(before);
  ASSERT_TRUE(capture);
  ASSERT_TRUE(eventually([&] { return !recorder_->errors().empty(); }));
  EXPECT_EQ(recorder_->errors(), std::vector<std::string>{"timeout"});
  EXPECT_EQ(recorder_->pictures(), 0);
  decoder_->stop();
  const platform::audio::PcmFormat format = capture->format();
  const std::vector<double> samples = samplesOf(*capture);
  const double seconds = static_cast<double>(samples.size()) / format.rate;
  ASSERT_GT(seconds, 3.0);
  // The last two seconds are the tone as much as the first.
  expectTone(tones(samples, format.rate));
  expectTone(tones(samples, format.rate, seconds - 2.0));
}

// Muting: the setting "mute" leaves the output unstarted; mute(true) stops
// it and mute(false) starts it again. Meanwhile pictures keep coming: a
// second of them (25) is the span over which a stopped output must not
// play; setVolume changes nothing.
TEST_F(MPEG4AudioTest, MuteStopsAndStartsTheOutput) {
  struct Step {
    enum Kind { kMute, kUnmute, kVolume } kind;
    bool playing;  // afterwards
  };
  struct Case {
    const char* name;
    const char* setting;
    bool playingFirst;
    std::vector<Step> steps;
  };
  const Case cases[] = {
      {"muted by the setting", "true", false, {}},
      {"muted by the setting, then unmuted", "true", false, {{Step::kUnmute, true}}},
      {"setting false", "false", true, {{Step::kVolume, true}}},
      {"muted, unmuted, muted", "", true,
       {{Step::kMute, false}, {Step::kUnmute, true}, {Step::kMute, false}, {Step::kVolume, false}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    env_->setSetting("mute", c.setting);
    recorder_ = std::make_shared<Recorder>();
    const Captures before = platform::audio::captures();
    decoder_ = makeDecoder(RtspCamera::kH264Amr);
    ASSERT_TRUE(decoder_->start(true));
    std::shared_ptr<platform::audio::Capture> capture = newCapture(before);
    ASSERT_TRUE(capture);
    // The sound stream is open once pictures come: both open before either plays.
    ASSERT_TRUE(eventually([&] { return recorder_->pictures() > 0; }));
    bool playing = c.playingFirst;
    for (size_t i = 0; i <= c.steps.size(); ++i) {
      SCOPED_TRACE("after step " + std::to_string(i));
      if (i > 0) {
        const Step& step = c.steps[i - 1];
        if (step.kind == Step::kMute) decoder_->mute(true);
        if (step.kind == Step::kUnmute) decoder_->mute(false);
        if (step.kind == Step::kVolume) decoder_->setVolume(0.25f);
        playing = step.playing;
      }
      const size_t frames = capture->frames();
      const int pictures = recorder_->pictures();
      if (playing) {
        EXPECT_TRUE(eventually([&] { return capture->frames() > frames + 8000; }));
      } else {
        ASSERT_TRUE(eventually([&] { return recorder_->pictures() >= pictures + 25; }));
        EXPECT_EQ(capture->frames(), frames);
      }
    }
    decoder_->stop();
    decoder_.reset();
  }
}

}  // namespace
}  // namespace mpeg4_audio_client_test
