// AudioOutput: the sound sink of the video decoders. A decoder's audio
// thread writes decoded PCM bytes into it; the output's own render thread
// pulls them at the sound's pace. Outputs are made by name through
// AudioOutputRegistry with the channel count, the sample rate and the
// sample format of the bytes that will be written.
//
// Calling order expected of a user: create, then start, stop and write in
// any order (start and stop from one thread at a time; write from one other
// thread), release. Bytes written while stopped are kept, within a bound,
// and play oldest first after start.
#ifndef CAMERA_AUDIOOUTPUT_H_
#define CAMERA_AUDIOOUTPUT_H_

#include <memory>
#include <string>

#include "core/registry/factory.h"

class AudioOutput : public std::enable_shared_from_this<AudioOutput> {
 public:
  // The layout of the written samples, interleaved by channel.
  enum SampleFormat {
    kSampleFloat = 0,       // 32-bit float
    kSampleS16 = 1,         // 16-bit signed integer
    kSampleS16Packed = 2,   // 16-bit signed integer (what decoders pass)
    kSampleUnplayable = 3,  // anything else: start refuses it
  };

  virtual ~AudioOutput();

  // Starts playing; true when playing (a running output stays as it is).
  virtual bool start() = 0;
  // Stops playing; 0 on success or when not playing, else the failing
  // step's status. Buffered bytes are kept.
  virtual int stop() = 0;
  virtual void write(const unsigned char* data, int length) = 0;
  // False when the output has no volume of its own.
  virtual bool setVolume(float volume) = 0;
};

// Bytes per sample of a format: 4, 2, 2 and 0 (unplayable).
unsigned bytesPerSample(AudioOutput::SampleFormat format);

// Keys are compared exactly; an unknown one raises papa::unregistered_creator
// from Create.
using AudioOutputRegistry =
    papa::factory<AudioOutput, std::string, 3, unsigned char, unsigned int, AudioOutput::SampleFormat>;

template <class Output>
using AudioOutputRegistra =
    papa::registra<AudioOutput, Output, std::string, 3, unsigned char, unsigned int, AudioOutput::SampleFormat>;

// Registers the outputs once per process (a second call adds nothing):
// "coreaudio", playing through the process's default audio back end, and
// each back end under its own name ("capture", "null", "alsa" when built);
// see audio/BackEnd.h for the choice of the default.
void registerAudioOutputs();

#endif  // CAMERA_AUDIOOUTPUT_H_
