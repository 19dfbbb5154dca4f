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
  if (name == "capture") return std::make_unique<CaptureBackEnd>(newListedCapture());
  if (name == "null") return std::make_unique<NullBackEnd>();
#ifdef HOMEREACH_ALSA
  if (name == "alsa") return std::make_unique<AlsaBackEnd>("default");
#endif
  return nullptr;
}

const std::string& defaultBackEndName() {
  static const std::string name = [] {
    const char* chosen = std::getenv("HOMEREACH_AUDIO");
    auto names = backEndNames();
    if (chosen && std::find(names.begin(), names.end(), chosen) != names.end()) return std::string(chosen);
    return std::string("capture");
  }();
  return name;
}

}  // namespace platform::audio
