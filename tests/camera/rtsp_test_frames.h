// What the RTSP tests share: an interleaved frame and the test name of a
// table row.
#ifndef TESTS_CAMERA_RTSP_TEST_FRAMES_H_
#define TESTS_CAMERA_RTSP_TEST_FRAMES_H_

#include <cctype>
#include <string>

// '$', the channel, the payload's 16-bit big-endian length, the payload.
inline std::string interleavedFrame(unsigned char channel, const std::string& payload) {
  std::string out = "$";
  out += static_cast<char>(channel);
  out += static_cast<char>(payload.size() >> 8);
  out += static_cast<char>(payload.size() & 0xff);
  return out + payload;
}

// A row's name with every character a test name cannot hold made '_'.
template <class Info>
std::string rowName(const Info& info) {
  std::string name;
  for (char c : std::string(info.param.name)) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  return name;
}

#endif  // TESTS_CAMERA_RTSP_TEST_FRAMES_H_
