// RtspCameraStream: cuts the camera's side of an RTSP stream for the relay
// (the tunnel connection in ICE mode, the body of the GET in RTSP over
// HTTP). Interleaved frames pass on as their bytes arrive, so the reader
// sees every byte when a reader talking to the camera directly would; text
// messages (replies, and requests a server sends) are handed over whole, so
// their header block can be rewritten.
//
// A damaged frame length shows only where the frame should have ended:
// bytes found there that start neither a frame nor a text message pass on
// untouched (the reader resynchronises on the same bytes as it would
// reading the camera directly) up to the next '$' whose channel a frame
// used before (any channel before the first frame) and whose length is at
// least that of an RTCP packet; framing resumes there. So a damaged frame
// costs that frame and what it swallowed, never the stream.
//
// Invariants:
// - Bytes leave in stream order, each exactly once.
// - Memory stays bounded: only an undecided message start, or a text
//   message whose first line is an RTSP status or request line, is held. A
//   header block above kMaxHeaderBytes, or a Content-Length that is not a
//   decimal within kMaxBodyBytes, fails the stream once: it drops what it
//   holds and takes nothing more.
#ifndef CAMERA_RTSPCAMERASTREAM_H_
#define CAMERA_RTSPCAMERASTREAM_H_

#include <bitset>
#include <cstddef>
#include <functional>
#include <string>

#include "camera/RtspMessageSplitter.h"

class RtspCameraStream {
 public:
  static constexpr std::size_t kMaxHeaderBytes = RtspMessageSplitter::kMaxHeaderBytes;
  static constexpr std::size_t kMaxBodyBytes = RtspMessageSplitter::kMaxBodyBytes;
  // The longest first line of a text message.
  static constexpr std::size_t kMaxLineBytes = 1024;
  // The shortest payload of a frame accepted where framing was lost.
  static constexpr std::size_t kShortestFrame = 8;

  struct Sink {
    // Bytes that pass on unchanged; valid during the call only.
    std::function<void(const char* data, std::size_t length)> pass;
    // One whole text message: its header block (through CRLFCRLF), then its
    // body; the body is valid during the call only.
    std::function<void(std::string header, const char* body, std::size_t bodyLength)> message;
  };

  // Takes the next piece; false once the stream has failed (then or before).
  bool feed(const char* data, std::size_t length, const Sink& sink);
  bool failed() const { return failed_; }
  // Bytes held for a message not yet whole.
  std::size_t buffered() const { return buffer_.size(); }

 private:
  enum class State { kStart, kFrame, kText, kLost };
  enum class Kind { kUndecided, kText, kOther };

  // Whether the bytes at start open a text message.
  Kind textStart(std::size_t start) const;
  // Consumes what it can at position *at; false when it needs more bytes.
  bool step(std::size_t* at, const Sink& sink);
  bool fail();

  std::string buffer_;
  State state_ = State::kStart;
  std::size_t frameLeft_ = 0;  // payload bytes of the frame under way
  std::size_t scanned_ = 0;    // bytes of a text message's header block already searched
  bool resynchronising_ = false;
  std::bitset<256> channels_;  // channels of the frames seen so far
  bool failed_ = false;
};

#endif  // CAMERA_RTSPCAMERASTREAM_H_
