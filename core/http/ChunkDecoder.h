// ChunkDecoder: decodes a body in chunked transfer coding as it arrives in
// pieces of any size.
//
// A size line, a chunk's closing CRLF or a trailer line split across pieces
// is kept until it is complete; a bare LF is accepted where CRLF belongs.
// The body is complete only after the zero-size chunk and the blank line
// that ends the trailers; anything else malformed (no hex digits, a size
// beyond 2^63, missing CRLF after the data, an overlong line) is an error,
// never the end of the body. Bytes after the end belong to whatever follows
// on the connection and are not consumed.
#ifndef CORE_HTTP_CHUNKDECODER_H_
#define CORE_HTTP_CHUNKDECODER_H_

#include <cstddef>
#include <cstdint>
#include <string>

class ChunkDecoder {
 public:
  enum class Result { kNeedMore, kDone, kError };

  static constexpr std::size_t kMaxLineBytes = 4096;
  static constexpr std::size_t kMaxTrailerBytes = 64 * 1024;

  ChunkDecoder();

  // Decodes the next piece, appending chunk data to *out; *used tells how
  // many bytes of the piece were part of the chunked body.
  Result decode(const char* data, std::size_t length, std::string* out, std::size_t* used);

  bool done() const { return state_ == State::kDone; }
  bool failed() const { return state_ == State::kError; }
  const std::string& getError() const { return error_; }

 private:
  enum class State { kSizeLine, kData, kDataCR, kDataLF, kTrailer, kDone, kError };

  std::size_t readLine(const char* data, std::size_t length, bool* complete);
  void endSizeLine();
  void endTrailerLine();
  void fail(const std::string& message);

  State state_;
  std::string line_;        // unfinished size or trailer line
  uint64_t remaining_;      // data bytes of the current chunk still to come
  std::size_t trailerBytes_;
  std::string error_;
};

#endif  // CORE_HTTP_CHUNKDECODER_H_
