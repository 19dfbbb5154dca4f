/*
 * Queues written bytes in a render ring and lets an output unit pull them into a back end. The
 * delegating constructors differ only in the back end they hand over: the default one or one
 * picked by name. registerAudioOutputs offers the same playback under several registry names.
 */
#include "camera/AudioOutputCoreAudio.h"

namespace {

platform::audio::PcmFormat pcmFormat(unsigned char channels, unsigned int rate, AudioOutput::SampleFormat format) {
  platform::audio::PcmFormat pcm;
  pcm.channels = channels;
  pcm.rate = rate;
  pcm.bytesPerSample = bytesPerSample(format);
  pcm.isFloat = format == AudioOutput::kSampleFloat;
  return pcm;
}

// One output class per back end name, for the registry, which constructs
// from the three format arguments alone.
template <const char* Name>
class AudioOutputVia : public AudioOutputCoreAudio {
 public:
  AudioOutputVia(unsigned char channels, unsigned int rate, SampleFormat format)
      : AudioOutputCoreAudio(channels, rate, format, platform::audio::makeBackEnd(Name)) {}
};

// Named arrays, because a string literal cannot be a template argument for a const char*
// parameter.
constexpr char kCapture[] = "capture";
constexpr char kNull[] = "null";
#ifdef HOMEREACH_ALSA
constexpr char kAlsa[] = "alsa";
#endif

}  // namespace

AudioOutputCoreAudio::AudioOutputCoreAudio(unsigned char channels, unsigned int rate, SampleFormat format)
    : AudioOutputCoreAudio(channels, rate, format,
                           platform::audio::makeBackEnd(platform::audio::defaultBackEndName())) {}

// format_ is declared first, so it is ready when ring_ and unit_ are built from it. The ring's
// length is in frames: a rate of 44100 gives 88200.
AudioOutputCoreAudio::AudioOutputCoreAudio(unsigned char channels, unsigned int rate, SampleFormat format,
                                           std::unique_ptr<platform::audio::BackEnd> backEnd)
    : format_(pcmFormat(channels, rate, format)),
      ring_(format_.playable() ? format_.bytesPerFrame() : 0, std::size_t{rate} * kBufferSeconds),
      unit_(format_, std::move(backEnd),
            [this](std::size_t frames, std::uint8_t* out) { ring_.render(frames, out); }) {}

// The render callback reaches ring_ through this, so the unit is stopped while both still exist.
AudioOutputCoreAudio::~AudioOutputCoreAudio() { unit_.stop(); }

bool AudioOutputCoreAudio::start() { return unit_.start(); }

int AudioOutputCoreAudio::stop() {
  unit_.stop();
  return 0;
}

void AudioOutputCoreAudio::write(const unsigned char* data, int length) {
  // A negative length would become a huge size_t in the cast.
  if (length > 0) ring_.write(data, static_cast<std::size_t>(length));
}

bool AudioOutputCoreAudio::setVolume(float) { return false; }

// The registrations are function-local statics, so a second call adds nothing.
void registerAudioOutputs() {
  static AudioOutputRegistra<AudioOutputCoreAudio> coreaudio("coreaudio");
  static AudioOutputRegistra<AudioOutputVia<kCapture>> capture(kCapture);
  static AudioOutputRegistra<AudioOutputVia<kNull>> null(kNull);
#ifdef HOMEREACH_ALSA
  static AudioOutputRegistra<AudioOutputVia<kAlsa>> alsa(kAlsa);
#endif
}
