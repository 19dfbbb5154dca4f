// RtspRewrite: the edits the RTSP relay makes to one message's header block
// (request line or status line, header lines, the empty line). Each works
// on header text only; bodies and interleaved frames never come here.
#ifndef CAMERA_RTSPREWRITE_H_
#define CAMERA_RTSPREWRITE_H_

#include <cstddef>
#include <string>

// Removes the first line named Connection, Host, User-Agent and Expires
// (each; name in any case, then ':'), which must not reach the camera.
std::string rtspStripHeaders(const std::string& header);

// Puts line (with its CRLF) directly after the first line.
std::string rtspInsertAfterFirstLine(const std::string& header, const std::string& line);

// The port pair written key "=" a "-" b at its first occurrence, e.g.
// "client_port=5000-5001". Values above 65535 read as 65536.
struct RtspPortPair {
  unsigned first = 0;
  unsigned second = 0;
  std::size_t begin = 0;  // where a starts
  std::size_t end = 0;    // just after b
};
// False when key is absent or not followed by that form.
bool rtspFindPortPair(const std::string& header, const std::string& key, RtspPortPair* pair);

// Inserts suffix just before the CRLF ending the first line that begins
// with prefix; false (nothing changed) when there is no such line.
bool rtspAppendToLine(std::string* header, const std::string& prefix, const std::string& suffix);

// Replaces the first occurrence of from; false when there is none.
bool rtspReplaceFirst(std::string* text, const std::string& from, const std::string& to);

#endif  // CAMERA_RTSPREWRITE_H_
