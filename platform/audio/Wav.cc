/*
 * Converts between PCM samples and the bytes of a WAV file. The encoder writes a fixed 44-byte
 * header and then the samples; the decoder walks the chunks, so it also accepts files with other
 * chunks before the data. Both go through the little-endian helpers, whatever the machine's byte
 * order.
 */
#include "audio/Wav.h"

#include <cstring>

namespace platform::audio {

namespace {

constexpr std::uint16_t kPcm = 1;
constexpr std::uint16_t kFloat = 3;

// Lowest byte first: 44100 is 0xAC44 and is written in two bytes as 44 AC.
void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint32_t getLe(const std::string& in, std::size_t at, int bytes) {
  std::uint32_t value = 0;
  // The unsigned cast keeps bytes of 0x80 and above from being sign-extended. The caller must have
  // checked that the bytes exist.
  for (int i = bytes - 1; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(in[at + i]);
  return value;
}

}  // namespace

std::string encodeWav(const PcmFormat& format, const std::vector<std::uint8_t>& pcm) {
  std::string out = "RIFF";
  // Counts what follows this field: 4 for "WAVE", 24 for the format chunk and 8 for the data
  // chunk's header, then the samples.
  putLe(out, static_cast<std::uint32_t>(36 + pcm.size()), 4);
  out += "WAVEfmt ";
  putLe(out, 16, 4);
  putLe(out, format.isFloat ? kFloat : kPcm, 2);
  putLe(out, format.channels, 2);
  putLe(out, format.rate, 4);
  putLe(out, format.rate * format.bytesPerFrame(), 4);
  putLe(out, format.bytesPerFrame(), 2);
  putLe(out, format.bytesPerSample * 8, 2);
  out += "data";
  putLe(out, static_cast<std::uint32_t>(pcm.size()), 4);
  out.append(reinterpret_cast<const char*>(pcm.data()), pcm.size());
  return out;
}

std::optional<WavContents> decodeWav(const std::string& file) {
  if (file.size() < 12 || file.compare(0, 4, "RIFF") != 0 || file.compare(8, 4, "WAVE") != 0) return std::nullopt;
  WavContents contents;
  bool haveFormat = false;
  std::size_t at = 12;
  while (at + 8 <= file.size()) {
    std::string id = file.substr(at, 4);
    std::size_t size = getLe(file, at + 4, 4);
    std::size_t body = at + 8;
    // The loop condition keeps body within the file, so the subtraction cannot wrap.
    if (size > file.size() - body) return std::nullopt;
    if (id == "fmt " && size >= 16) {
      std::uint16_t tag = getLe(file, body, 2);
      if (tag != kPcm && tag != kFloat) return std::nullopt;
      contents.format.isFloat = tag == kFloat;
      contents.format.channels = getLe(file, body + 2, 2);
      contents.format.rate = getLe(file, body + 4, 4);
      contents.format.bytesPerSample = getLe(file, body + 14, 2) / 8;
      haveFormat = true;
    } else if (id == "data" && haveFormat) {
      contents.pcm.assign(file.begin() + body, file.begin() + body + size);
      return contents;
    }
    // Chunks start at even offsets, so a body of 5 bytes takes up 6.
    at = body + size + (size & 1);
  }
  return std::nullopt;
}

}  // namespace platform::audio
