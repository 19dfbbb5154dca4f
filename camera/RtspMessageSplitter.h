// RtspMessageSplitter: cuts an RTSP byte stream (either direction) into
// whole messages as the bytes arrive in pieces of any size, so rewriting
// only ever sees a complete header block and never the payload of an
// interleaved frame.
//
// Two kinds of message:
// - an interleaved frame: '$', a channel byte, a 16-bit big-endian length,
//   then exactly that many bytes;
// - a text message: a header block up to and including the first CRLFCRLF,
//   then as many body bytes as its Content-Length says (none without one).
//
// Invariants:
// - Every message the bytes fed so far complete is delivered within the
//   feed that completed it, in stream order; delivered bytes are dropped
//   and never searched again.
// - Memory stays bounded: a header block above kMaxHeaderBytes without its
//   end, or a Content-Length that is not a decimal within kMaxBodyBytes,
//   fails the splitter once: it drops its buffer and takes nothing more.
#ifndef CAMERA_RTSPMESSAGESPLITTER_H_
#define CAMERA_RTSPMESSAGESPLITTER_H_

#include <cstddef>
#include <functional>
#include <string>

class RtspMessageSplitter {
 public:
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;
  static constexpr std::size_t kMaxBodyBytes = 1024 * 1024;

  // One whole message. For a text message headerLength counts the header
  // block (through CRLFCRLF) and the body follows it; for a frame it is 0.
  struct Message {
    bool frame = false;
    const char* data = nullptr;
    std::size_t length = 0;
    std::size_t headerLength = 0;
  };
  // The message's bytes are valid during the call only.
  using Sink = std::function<void(const Message&)>;

  // Takes the next piece and hands every message it completes to sink.
  // Answers false once the splitter has failed (then or before).
  bool feed(const char* data, std::size_t length, const Sink& sink);

  bool failed() const { return failed_; }
  // Bytes kept for an unfinished message.
  std::size_t buffered() const { return buffer_.size(); }
  // Hands over and forgets the bytes kept so far (for a stream whose later
  // bytes are not messages).
  std::string takeBuffered();

  // The value of the header block's Content-Length (name in any case, at a
  // line start): 0 without one, -1 when it is not a decimal within
  // kMaxBodyBytes or disagrees with another Content-Length line.
  static long contentLength(const std::string& headerBlock);

 private:
  // The length of the message at start: 0 while incomplete, -1 when it can
  // never be valid.
  long messageLength(std::size_t start, std::size_t* headerLength);

  std::string buffer_;
  std::size_t scanned_ = 0;  // bytes of an unfinished header already searched
  bool failed_ = false;
};

#endif  // CAMERA_RTSPMESSAGESPLITTER_H_
