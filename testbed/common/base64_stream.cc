#include "base64_stream.h"

namespace testbed {

namespace {

// The 6-bit value of a base64 character, 64 for padding, -1 for others.
int valueOf(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  if (c == '=') return 64;
  return -1;
}

}  // namespace

bool Base64Stream::decode(const char* data, size_t size, std::string* out) {
  for (size_t i = 0; i < size && !broken_; i++) {
    const char c = data[i];
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t') continue;
    const int v = valueOf(c);
    // Padding may fill only a group's last two places, and "x=y" is none.
    if (v < 0 || (v == 64 && held_ < 2) || (v != 64 && held_ == 3 && group_[2] == 64)) {
      broken_ = true;
      break;
    }
    group_[held_++] = static_cast<char>(v);
    if (held_ < 4) continue;
    held_ = 0;
    const unsigned bits = (static_cast<unsigned>(group_[0]) << 18) | (static_cast<unsigned>(group_[1]) << 12) |
                          (static_cast<unsigned>(group_[2] & 63) << 6) | static_cast<unsigned>(group_[3] & 63);
    out->push_back(static_cast<char>(bits >> 16));
    if (group_[2] != 64) out->push_back(static_cast<char>((bits >> 8) & 0xff));
    if (group_[3] != 64) out->push_back(static_cast<char>(bits & 0xff));
  }
  return !broken_;
}

}  // namespace testbed
