// PcmFormat: the layout of interleaved PCM bytes an output unit plays.
// A format is playable only with at least one channel, a sample size and a
// rate; every frame holds one sample per channel.
#ifndef PLATFORM_AUDIO_PCMFORMAT_H_
#define PLATFORM_AUDIO_PCMFORMAT_H_

namespace platform::audio {

struct PcmFormat {
  unsigned channels = 0;
  unsigned rate = 0;            // frames per second
  unsigned bytesPerSample = 0;  // 2 for signed 16-bit, 4 for float
  bool isFloat = false;

  unsigned bytesPerFrame() const { return channels * bytesPerSample; }
  bool playable() const { return channels > 0 && bytesPerSample > 0 && rate > 0; }
};

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_PCMFORMAT_H_
