// Feeds arbitrary bytes to the readers of untrusted text: the image header
// reader, URL unescaping and parsing, and format() with a hostile format
// (formats may come from a push payload). The first byte picks the target.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "Format.h"
#include "ImageHeader.h"
#include "TextDecoding.h"
#include "Url.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const uint8_t* body = data + 1;
  const std::size_t length = size - 1;
  const std::string text(reinterpret_cast<const char*>(body), length);
  switch (data[0] % 3) {
    case 0: {
      // An exactly sized copy, so any read past the end is caught.
      std::vector<uint8_t> exact(body, body + length);
      const auto header = platform::readImageHeader(exact.data(), exact.size());
      if (header && (header->width == 0 || header->height == 0)) __builtin_trap();
      break;
    }
    case 1: {
      const auto plain = platform::Url::unescape(text);
      if (plain && platform::Url::unescape(platform::Url::percentEscape(*plain)) != plain) __builtin_trap();
      if (const auto url = platform::Url::parse(text)) {
        (void)url->standardized().text();
        (void)url->lastComponent();
      }
      (void)platform::decodeText(text);
      break;
    }
    default: {
      const std::vector<platform::FormatArg> args = {"text", 42, 3.5};
      (void)platform::format(text, args);
      (void)platform::format(text, {});
      break;
    }
  }
  return 0;
}
