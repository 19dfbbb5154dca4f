/*
 * Gives the byte width of one channel's sample; 0 marks an unplayable format, so check before
 * dividing by it.
 */
#include "camera/AudioOutput.h"

AudioOutput::~AudioOutput() = default;

unsigned bytesPerSample(AudioOutput::SampleFormat format) {
  switch (format) {
    case AudioOutput::kSampleFloat:
      return 4;
    case AudioOutput::kSampleS16:
    case AudioOutput::kSampleS16Packed:
      return 2;
    case AudioOutput::kSampleUnplayable:
      break;
  }
  return 0;
}
