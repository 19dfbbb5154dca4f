// AlsaBackEnd: plays each block through an ALSA PCM device with
// snd_pcm_writei from the render thread. Built only with HOMEREACH_ALSA.
// An underrun is recovered and the block dropped; the unit keeps its own
// pace either way.
#ifndef PLATFORM_AUDIO_ALSABACKEND_H_
#define PLATFORM_AUDIO_ALSABACKEND_H_

#include <string>

#include "audio/BackEnd.h"

typedef struct _snd_pcm snd_pcm_t;

namespace platform::audio {

class AlsaBackEnd : public BackEnd {
 public:
  // True when the device opens for playback now (a sound card answers).
  static bool deviceAnswers(const std::string& device);

  explicit AlsaBackEnd(std::string device);
  ~AlsaBackEnd() override;
  bool open(const PcmFormat& format) override;
  void play(const std::uint8_t* data, std::size_t length) override;
  void close() override;
  // Frames ALSA accepted since open.
  unsigned long framesWritten() const { return written_; }

 private:
  const std::string device_;
  snd_pcm_t* pcm_ = nullptr;
  unsigned frameBytes_ = 0;
  unsigned long written_ = 0;
};

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_ALSABACKEND_H_
