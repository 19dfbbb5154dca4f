// Decodes a base64 text that arrives in pieces, as the body of an RTSP over
// HTTP POST: the sender encodes each message on its own, so padding ("=")
// may end any group of four, and more text follows it. Line ends and blanks
// between characters are skipped. A piece may end anywhere, even inside a
// group: the group's start waits for the next piece.
#ifndef TESTBED_COMMON_BASE64_STREAM_H_
#define TESTBED_COMMON_BASE64_STREAM_H_

#include <string>

namespace testbed {

class Base64Stream {
 public:
  // Appends the bytes of every group the piece completes to *out; false on
  // a character outside base64 or padding inside a group's first two
  // places (the stream is broken from there on, and stays so).
  bool decode(const char* data, size_t size, std::string* out);
  // Characters of an unfinished group held for the next piece.
  size_t held() const { return held_; }

 private:
  char group_[4] = {0, 0, 0, 0};
  size_t held_ = 0;
  bool broken_ = false;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_BASE64_STREAM_H_
