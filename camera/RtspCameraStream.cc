/*
 * Separates interleaved '$' frames from text messages with a state machine over buffer_. feed
 * appends the piece and repeats step, which consumes from an offset and answers false when it
 * needs more bytes or has failed; the consumed front is erased once at the end. kStart chooses the
 * way: a frame header leads to kFrame, a plausible first line to kText, anything else to kLost,
 * which passes bytes on up to a '$' and returns to kStart. frameLeft_ and scanned_ carry a
 * half-read frame or message into the next feed.
 */
#include "camera/RtspCameraStream.h"

#include <string.h>

#include <algorithm>
#include <cstring>

namespace {

constexpr char kEnd[] = "\r\n\r\n";
constexpr std::size_t kEndLength = 4;
constexpr std::size_t kFrameHeader = 4;
constexpr char kVersion[] = "RTSP/1.0";
constexpr std::size_t kVersionLength = sizeof(kVersion) - 1;
constexpr std::size_t kLongestMethod = 32;

bool isMethodChar(char c) { return (c >= 'A' && c <= 'Z') || c == '_' || c == '-'; }

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

bool RtspCameraStream::feed(const char* data, std::size_t length, const Sink& sink) {
  if (failed_) return false;
  buffer_.append(data, length);
  std::size_t at = 0;
  while (!failed_ && step(&at, sink)) {
  }
  if (failed_) return false;
  // scanned_ counts from the message start, which this erase brings to the front of buffer_, so it
  // holds for the next feed.
  buffer_.erase(0, at);
  return true;
}

bool RtspCameraStream::fail() {
  failed_ = true;
  buffer_.clear();
  buffer_.shrink_to_fit();
  return false;
}

// Stays kUndecided while the first line may still become a status or request line, as with "RTS"
// or "OPTI". A line with no CRLF in its first 1024 bytes is kOther, which limits how much is held.
RtspCameraStream::Kind RtspCameraStream::textStart(std::size_t start) const {
  const char* const front = buffer_.data() + start;
  const std::size_t available = buffer_.size() - start;
  const std::size_t window = std::min(available, kMaxLineBytes);
  const char* const lineEnd = static_cast<const char*>(memmem(front, window, "\r\n", 2));
  const std::size_t seen = lineEnd ? static_cast<std::size_t>(lineEnd - front) : window;
  // The first word: the version of a status line or a request's method.
  const char* const space = static_cast<const char*>(std::memchr(front, ' ', seen));
  const std::size_t word = space ? static_cast<std::size_t>(space - front) : seen;
  const bool status = std::memcmp(front, kVersion, std::min(word, kVersionLength)) == 0 &&
                      (space == nullptr || word == kVersionLength);
  if (!status) {
    if (word > kLongestMethod || (space != nullptr && word == 0)) return Kind::kOther;
    for (std::size_t i = 0; i < word; ++i) {
      if (!isMethodChar(front[i])) return Kind::kOther;
    }
  }
  if (lineEnd == nullptr) return available >= kMaxLineBytes ? Kind::kOther : Kind::kUndecided;
  if (space == nullptr) return Kind::kOther;
  if (status) {
    // "RTSP/1.0 " and a three-digit code.
    const std::size_t code = kVersionLength + 1;
    // In "RTSP/1.0 200 OK" code is 9, the digits are at 9 to 11 and the space at 12.
    const bool ok = seen >= code + 3 && isDigit(front[code]) && isDigit(front[code + 1]) &&
                    isDigit(front[code + 2]) && (seen == code + 3 || front[code + 3] == ' ');
    return ok ? Kind::kText : Kind::kOther;
  }
  // A request line ends with the version.
  const bool ok = seen > word + 1 + kVersionLength &&
                  std::memcmp(front + seen - kVersionLength - 1, " RTSP/1.0", kVersionLength + 1) == 0;
  // "GET * RTSP/1.0" has 14 bytes, above the 12 of method, space and version; "GET RTSP/1.0" has
  // just 12 and is refused.
  return ok ? Kind::kText : Kind::kOther;
}

bool RtspCameraStream::step(std::size_t* at, const Sink& sink) {
  const char* const front = buffer_.data() + *at;
  const std::size_t available = buffer_.size() - *at;
  switch (state_) {
    case State::kFrame: {
      const std::size_t n = std::min(frameLeft_, available);
      if (n == 0) return false;
      sink.pass(front, n);
      *at += n;
      frameLeft_ -= n;
      if (frameLeft_ == 0) state_ = State::kStart;
      return true;
    }
    case State::kLost: {
      const char* const dollar = static_cast<const char*>(std::memchr(front, '$', available));
      const std::size_t n = dollar ? static_cast<std::size_t>(dollar - front) : available;
      if (n > 0) sink.pass(front, n);
      *at += n;
      if (dollar == nullptr) return false;
      state_ = State::kStart;
      resynchronising_ = true;
      return true;
    }
    case State::kStart: {
      if (available == 0) return false;
      if (front[0] == '$') {
        if (available < kFrameHeader) return false;
        // Through unsigned char, bytes above 127 stay positive as index and length. The length is
        // big-endian: bytes 5 and 120 give 5 * 256 + 120 = 1400.
        const unsigned char channel = static_cast<unsigned char>(front[1]);
        const std::size_t payload =
            (static_cast<std::size_t>(static_cast<unsigned char>(front[2])) << 8) | static_cast<unsigned char>(front[3]);
        if (resynchronising_ && ((channels_.any() && !channels_.test(channel)) || payload < kShortestFrame)) {
          // Not a frame start after all: on to the next '$'.
          sink.pass(front, 1);
          *at += 1;
          // The '$' has been passed on first; otherwise kLost would find it again without end.
          state_ = State::kLost;
          return true;
        }
        channels_.set(channel);
        resynchronising_ = false;
        sink.pass(front, kFrameHeader);
        *at += kFrameHeader;
        frameLeft_ = payload;
        // An empty frame skips kFrame, where a frameLeft_ of 0 would make step answer false for
        // good.
        state_ = payload > 0 ? State::kFrame : State::kStart;
        return true;
      }
      switch (textStart(*at)) {
        case Kind::kUndecided:
          return false;
        case Kind::kOther:
          state_ = State::kLost;
          return true;
        case Kind::kText:
          state_ = State::kText;
          resynchronising_ = false;
          scanned_ = 0;
          return true;
      }
      return false;
    }
    case State::kText: {
      // The end is searched from where the last search stopped, less the
      // three bytes an end split across pieces may start with.
      const std::size_t from = scanned_ > kEndLength - 1 ? scanned_ - (kEndLength - 1) : 0;
      const std::size_t end = buffer_.find(kEnd, *at + from);
      if (end == std::string::npos) {
        scanned_ = available;
        return available > kMaxHeaderBytes ? fail() : false;
      }
      const std::size_t header = end + kEndLength - *at;
      // The check above sees only a block without its end; this one catches a long block that
      // arrived together with its end.
      if (header > kMaxHeaderBytes) return fail();
      std::string block(front, header);
      const long body = RtspMessageSplitter::contentLength(block);
      if (body < 0) return fail();
      if (available < header + static_cast<std::size_t>(body)) {
        // Lets the next search find the same end at once while the body arrives: for a 100-byte
        // header scanned_ is 97, the search starts at 94 and the end is at 96.
        scanned_ = header - (kEndLength - 1);
        return false;
      }
      sink.message(std::move(block), front + header, static_cast<std::size_t>(body));
      *at += header + static_cast<std::size_t>(body);
      state_ = State::kStart;
      scanned_ = 0;
      return true;
    }
  }
  return false;
}
