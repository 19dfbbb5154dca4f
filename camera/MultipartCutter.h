// MultipartCutter: cuts the body of a multipart reply (a motion-JPEG
// stream) into the bodies of its parts as the bytes arrive in pieces of any
// size.
//
// A part is a boundary line ("--" + boundary or the boundary alone, blanks
// or a closing "--" after it), a header block up to its empty line, and a
// body: as long as the header's Content-Length when there is one, otherwise
// up to the next boundary line (a CRLF or LF just before it is not part of
// the body). Bytes before the first boundary line are a preamble and
// skipped; after a body cut by its length only empty lines may come before
// the next boundary line.
//
// Invariants:
// - Every part the bytes fed so far complete is delivered within the feed
//   that completed it, in stream order; delivered and skipped bytes are
//   consumed by offset and never searched again.
// - Memory stays bounded: a part above kMaxPartBytes, a header block or a
//   preamble above kMaxHeaderBytes without its end, a header the HTTP
//   parser refuses (a Content-Length that is no non-negative decimal, an
//   empty Content-Type) or a part not followed by a boundary line fails the
//   cutter once: it drops its buffer and takes nothing more.
#ifndef CAMERA_MULTIPARTCUTTER_H_
#define CAMERA_MULTIPARTCUTTER_H_

#include <cstddef>
#include <functional>
#include <string>

class MultipartCutter {
 public:
  static constexpr std::size_t kMaxPartBytes = 16 * 1024 * 1024;
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  // Receives one part's body; the bytes are valid during the call only.
  using PartSink = std::function<void(const char* data, std::size_t length)>;

  // boundary: the reply's multipart boundary without quotes
  // (HTTPResponse::getBoundary); an empty one fails the cutter at once.
  explicit MultipartCutter(std::string boundary);

  // Takes the next piece and hands every part it completes to sink. Answers
  // false once the cutter has failed (then or before).
  bool feed(const char* data, std::size_t length, const PartSink& sink);

  bool failed() const { return state_ == State::kFailed; }
  const std::string& getError() const { return error_; }
  // Bytes kept for an unfinished part.
  std::size_t buffered() const { return buffer_.size() - start_; }

 private:
  enum class State { kPreamble, kNextBoundary, kHeader, kBody, kBodyToBoundary, kFailed };

  // Where a boundary line starts and the offset just past its line end.
  struct Line {
    std::size_t start;
    std::size_t end;
  };
  enum class Found { kYes, kNeedMore, kNo };

  // Cuts what data holds; answers how many bytes it consumed.
  std::size_t cut(const char* data, std::size_t length, const PartSink& sink);
  // Searches a boundary line from scanned_ on.
  Found findBoundary(const char* data, std::size_t length, Line* line);
  // Reads the boundary line that must start data after empty lines.
  Found expectBoundary(const char* data, std::size_t length, Line* line);
  // The end of the boundary line whose boundary text ends at after, when
  // nothing but blanks or "--" follows it on the line.
  Found lineEndAfter(const char* data, std::size_t length, std::size_t after, std::size_t* end);
  // Finds the header block's end and reads its length; false when failed.
  Found readHeader(const char* data, std::size_t length, std::size_t* end);
  void fail(const std::string& message);

  const std::string boundary_;
  State state_;
  std::string error_;
  std::string buffer_;       // unconsumed bytes start at start_
  std::size_t start_ = 0;
  std::size_t scanned_ = 0;  // bytes after the unconsumed start already searched
  std::size_t partLength_ = 0;
};

#endif  // CAMERA_MULTIPARTCUTTER_H_
