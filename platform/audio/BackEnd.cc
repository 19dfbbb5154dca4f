/*
 * Maps names to audio back ends and picks the process's default one. backEndNames and makeBackEnd
 * must list the same names, because the choice is checked against the first and built by the
 * second.
 */
#include "audio/BackEnd.h"

#include <algorithm>
#include <cstdlib>

#include "audio/Capture.h"
#ifdef HOMEREACH_ALSA
#include "audio/AlsaBackEnd.h"
#endif

namespace platform::audio {

BackEnd::~BackEnd() = default;

bool NullBackEnd::open(const PcmFormat&) { return true; }

void NullBackEnd::play(const std::uint8_t*, std::size_t) {}

void NullBackEnd::close() {}

std::vector<std::string> backEndNames() {
#ifdef HOMEREACH_ALSA
  return {"capture", "null", "alsa"};
#else
  return {"capture", "null"};
#endif
}

std::unique_ptr<BackEnd> makeBackEnd(const std::string& name) {
  if (name == "capture") return newListedCaptureBackEnd();
  if (name == "null") return std::make_unique<NullBackEnd>();
#ifdef HOMEREACH_ALSA
  if (name == "alsa") return std::make_unique<AlsaBackEnd>("default");
#endif
  // OutputUnit::start answers false when it was given this null.
  return nullptr;
}

// In a build with ALSA, an unknown name gives "alsa" when a card answers and "null" when none
// does; a request for "capture" gives "capture" either way.
std::string chooseBackEndName(const char* requested, bool soundCardAnswers) {
  const std::vector<std::string> names = backEndNames();
  if (requested && std::find(names.begin(), names.end(), requested) != names.end()) return requested;
  const bool alsa = std::find(names.begin(), names.end(), "alsa") != names.end();
  return alsa && soundCardAnswers ? "alsa" : "null";
}

const std::string& defaultBackEndName() {
  // A function-local static is initialised once, even with several threads calling, so later
  // changes to the environment have no effect.
  static const std::string name = [] {
    const char* requested = std::getenv("HOMEREACH_AUDIO");
    std::vector<std::string> names = backEndNames();
    // Answers before the probe below, so a valid request never opens the sound device.
    if (requested && std::find(names.begin(), names.end(), requested) != names.end()) return std::string(requested);
#ifdef HOMEREACH_ALSA
    return chooseBackEndName(requested, AlsaBackEnd::deviceAnswers("default"));
#else
    return chooseBackEndName(requested, false);
#endif
  }();
  return name;
}

}  // namespace platform::audio
