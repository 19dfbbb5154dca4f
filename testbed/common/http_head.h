// Reading HTTP/1.1 message heads and following body framing byte by byte,
// for programs that pass messages on unchanged (the gateway's forward
// server, the relay). Inputs come from the network: heads are limited in
// size, every number is checked, and a malformed message is reported, never
// guessed at.
#ifndef TESTBED_COMMON_HTTP_HEAD_H_
#define TESTBED_COMMON_HTTP_HEAD_H_

#include <event2/buffer.h>

#include <cstdint>
#include <string>

#include "wire_text.h"

namespace testbed {

struct HttpHead {
  std::string raw;      // the head as received, blank line included
  std::string method;   // requests
  std::string target;   // requests
  std::string version;  // "HTTP/1.1"
  int status = 0;       // responses
  NameValues headers;   // in order, values without surrounding blanks

  // First header of that name (case-insensitive); "" when absent.
  std::string header(const std::string& name, bool* found = nullptr) const;
  // Whether the connection stays open after this message by its own words.
  bool keepAlive() const;
};

enum class ReadResult { kNeedMore, kDone, kBad };

// Takes one head off the front of `in` when it is complete.
ReadResult readRequestHead(evbuffer* in, HttpHead* head);
ReadResult readResponseHead(evbuffer* in, HttpHead* head);

// Where a body ends: after a length, after the last chunk, at the close of
// the connection, or at once.
class BodyFraming {
 public:
  // false when the head's framing headers are malformed.
  bool forRequest(const HttpHead& head);
  bool forResponse(const HttpHead& head, const std::string& requestMethod);

  // Moves the bytes of the body that `in` holds to `out` (nullptr: drop
  // them); *kept gets the first bytes up to keepLimit. Returns kDone once the
  // body ended, kBad on malformed chunking.
  ReadResult pass(evbuffer* in, evbuffer* out, std::string* kept, size_t keepLimit);
  bool untilClose() const { return mode_ == Mode::kUntilClose; }
  // How many of the next body bytes may go on without the framing reading
  // them: the rest of a length or of the current chunk (UINT64_MAX until
  // the close); 0 when the framing must read what comes next.
  uint64_t plainRun() const;
  // n bytes of that run went on past the framing.
  void passedPlain(uint64_t n);
  uint64_t bodyBytes() const { return bodyBytes_; }

 private:
  enum class Mode { kNone, kLength, kChunked, kUntilClose };
  enum class Chunk { kSize, kData, kDataEnd, kTrailer };
  bool framingOf(const HttpHead& head, bool closeDelimitedAllowed);
  ReadResult passChunked(evbuffer* in, evbuffer* out, std::string* kept, size_t keepLimit);
  void move(evbuffer* in, evbuffer* out, size_t n, std::string* kept, size_t keepLimit,
            bool payload);

  Mode mode_ = Mode::kNone;
  uint64_t remaining_ = 0;
  Chunk chunk_ = Chunk::kSize;
  uint64_t bodyBytes_ = 0;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_HTTP_HEAD_H_
