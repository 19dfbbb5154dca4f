// Feeds arbitrary bytes to the font parser and, when it takes them, looks
// up characters of both subtable kinds and their advances: every read must
// stay inside the bytes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/ui/TrueTypeFace.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto face = platform::TrueTypeFace::parse(std::string(reinterpret_cast<const char*>(data), size));
  if (!face) return 0;
  for (uint32_t c : {0u, 32u, 'A' + 0u, 'z' + 0u, 0xE9u, 0x20ACu, 0xFFFFu, 0x1F600u, 0x10FFFFu})
    (void)face->advanceOf(c);
  (void)face->advance(0xFFFFFFFFu);
  return 0;
}
