/*
 * Parses MAC address text in one pass from left to right, a group at a time, throwing at the first
 * character that does not fit.
 */
#include "camera/CameraDiscoverer.h"

#include <cctype>
#include <stdexcept>

#include "codec/PercentEncode.h"

namespace {

[[noreturn]] void unparsable() { throw std::runtime_error("cannot convert mac address"); }

}  // namespace

CameraDiscoverer::Camera::Camera(const std::string& text) {
  std::size_t at = 0;
  // Past the end reads as '\0', which is neither a digit nor ':'.
  auto next = [&](std::size_t i) { return i < text.size() ? text[i] : '\0'; };
  for (std::size_t group = 0; group < mac.size(); ++group) {
    const bool last = group + 1 == mac.size();
    int high = hexDigitValue(next(at));
    if (high < 0) unparsable();
    int low = hexDigitValue(next(at + 1));
    if (low >= 0) {
      mac[group] = static_cast<std::uint8_t>(high * 16 + low);
      at += 2;
      if (last) return;
      if (next(at) != ':') unparsable();
      ++at;
      continue;
    }
    // A lone digit is the whole group: "a:" gives 10, while "1f:" took the branch above as 1 * 16
    // + 15 = 31.
    mac[group] = static_cast<std::uint8_t>(high);
    ++at;
    const char after = next(at);
    if (last) {
      // isspace is undefined for negative values, which a plain char may hold, hence the cast.
      if (after != '\0' && !std::isspace(static_cast<unsigned char>(after))) unparsable();
      return;
    }
    if (after != ':') unparsable();
    ++at;
  }
}

CameraDiscoverer::Manager::~Manager() = default;

CameraDiscoverer::~CameraDiscoverer() = default;
