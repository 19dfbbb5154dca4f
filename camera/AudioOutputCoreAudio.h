// AudioOutputCoreAudio: the audio output on our platform's output unit
// (audio/OutputUnit.h). Written bytes wait in one render ring holding at most
// kBufferSeconds of audio (the oldest bytes go first past it); the unit's
// render thread pulls 512 frames at a time from it, silence where it runs
// dry, into the back end given at construction.
//
// Invariants: the ring's frame size is channels × bytes per sample, fixed at
// construction; with 0 channels or an unplayable format start refuses and
// write drops. setVolume does nothing and returns false. The destructor
// stops the unit.
#ifndef CAMERA_AUDIOOUTPUTCOREAUDIO_H_
#define CAMERA_AUDIOOUTPUTCOREAUDIO_H_

#include <memory>

#include "audio/BackEnd.h"
#include "audio/OutputUnit.h"
#include "audio/RenderRing.h"
#include "camera/AudioOutput.h"

class AudioOutputCoreAudio : public AudioOutput {
 public:
  static constexpr unsigned kBufferSeconds = 2;

  // Plays through the process's default back end.
  AudioOutputCoreAudio(unsigned char channels, unsigned int rate, SampleFormat format);
  AudioOutputCoreAudio(unsigned char channels, unsigned int rate, SampleFormat format,
                       std::unique_ptr<platform::audio::BackEnd> backEnd);
  ~AudioOutputCoreAudio() override;

  bool start() override;
  int stop() override;
  void write(const unsigned char* data, int length) override;
  bool setVolume(float volume) override;

  unsigned bytesPerFrame() const { return format_.bytesPerFrame(); }
  bool playing() const { return unit_.running(); }

 private:
  const platform::audio::PcmFormat format_;
  platform::audio::RenderRing ring_;
  platform::audio::OutputUnit unit_;
};

#endif  // CAMERA_AUDIOOUTPUTCOREAUDIO_H_
