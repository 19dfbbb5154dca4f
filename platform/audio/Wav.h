// WAV file contents for PCM: a RIFF header with one "fmt " chunk (PCM, or
// IEEE float for float samples) and one "data" chunk.
#ifndef PLATFORM_AUDIO_WAV_H_
#define PLATFORM_AUDIO_WAV_H_

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/PcmFormat.h"

namespace platform::audio {

std::string encodeWav(const PcmFormat& format, const std::vector<std::uint8_t>& pcm);

struct WavContents {
  PcmFormat format;
  std::vector<std::uint8_t> pcm;
};
// The format and samples of a WAV file; empty when it is not one this
// encoder could have written (RIFF/WAVE, PCM or float, chunks in bounds).
std::optional<WavContents> decodeWav(const std::string& file);

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_WAV_H_
