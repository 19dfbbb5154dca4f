// BackEnd: where an output unit's rendered blocks go. The unit opens it at
// start, hands it each block from its render thread and closes it at stop;
// a back end may be opened again after close.
//
// Back ends by name: "capture" (kept in memory, see Capture.h), "null"
// (discarded) and, when built with ALSA, "alsa" (played through ALSA's
// "default" device). The process's default back end is chosen once: the
// one the environment variable HOMEREACH_AUDIO names when it names a built
// one, else "alsa" when built and a sound card answers, else "null". Never
// "capture" unless asked for: it keeps what it plays, which only a test
// that listens wants.
#ifndef PLATFORM_AUDIO_BACKEND_H_
#define PLATFORM_AUDIO_BACKEND_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "audio/PcmFormat.h"

namespace platform::audio {

class BackEnd {
 public:
  virtual ~BackEnd();
  // False when the format cannot be played here.
  virtual bool open(const PcmFormat& format) = 0;
  virtual void play(const std::uint8_t* data, std::size_t length) = 0;
  virtual void close() = 0;
};

// Discards every block.
class NullBackEnd : public BackEnd {
 public:
  bool open(const PcmFormat& format) override;
  void play(const std::uint8_t* data, std::size_t length) override;
  void close() override;
};

// The names makeBackEnd knows, in this build.
std::vector<std::string> backEndNames();
// A new back end of that name; empty for an unknown name.
std::unique_ptr<BackEnd> makeBackEnd(const std::string& name);
// The default for a HOMEREACH_AUDIO value (null when unset) and whether
// ALSA's "default" device opens.
std::string chooseBackEndName(const char* requested, bool soundCardAnswers);
// chooseBackEndName for this process, decided at the first call.
const std::string& defaultBackEndName();

}  // namespace platform::audio

#endif  // PLATFORM_AUDIO_BACKEND_H_
