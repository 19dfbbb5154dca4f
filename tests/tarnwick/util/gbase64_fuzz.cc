// Decoding arbitrary text must stay inside its buffer, and whatever it
// decodes must survive an encode/decode round trip.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tarnwick/util/gbase64.h"
#include "tarnwick/util/gmem.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  size_t length = 0;
  unsigned char* bytes = g_base64_decode(text.c_str(), &length);
  if (length > std::strlen(text.c_str())) std::abort();
  char* again = g_base64_encode(bytes, length);
  size_t round_length = 0;
  unsigned char* round = g_base64_decode(again, &round_length);
  if (round_length != length || std::memcmp(round, bytes, length) != 0) std::abort();
  g_free(round);
  g_free(again);
  g_free(bytes);
  return 0;
}
