// HTTPResponse: the header block of an HTTP answer (status line, headers,
// cookies, multipart boundary) and its parser.
//
// Two ways in:
//  - feed(): incremental, for answers read from a connection. Each piece is
//    read once; only an unfinished line is kept between pieces. The block
//    must start with a status line; 1xx interim answers are passed over.
//  - parse(): a whole text from an offset, for header blocks inside other
//    streams (multipart parts, discovery answers); a status line is optional.
// Both cap a header block at kMaxHeaderBytes and never throw: malformed input
// ends in an error state with a message (failed(), getError()).
//
// Lines end with LF, a CR before it is dropped when present; a header is
// split at its first ':' and its value trimmed of blanks. A later header of
// the same name replaces the earlier one in getHeader(); every value is kept
// for getHeaderValues() (several Set-Cookie or WWW-Authenticate lines).
// Content-Length is checked when the block ends: digits only, 64-bit, and
// all values equal.
#ifndef CORE_HTTP_HTTPRESPONSE_H_
#define CORE_HTTP_HTTPRESPONSE_H_

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

class HTTPResponse {
 public:
  enum class ParseResult { kIncomplete, kComplete, kError };
  // How the body after this header block is delimited.
  enum class BodyKind { kNone, kLength, kChunked, kUntilClose };

  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  HTTPResponse();

  // Reads the header block of an answer from the next piece of a
  // connection. *used tells how many bytes of the piece belonged to header
  // blocks; with kComplete the rest starts the body.
  ParseResult feed(const char* data, std::size_t length, std::size_t* used);

  // Reads the header block that starts at offset in text. Answers the
  // offset of the first byte after it, or 0 when text holds no complete
  // block yet (the fields then stay as they were) or the block is bad
  // (failed() is then true). The raw text becomes text.
  std::size_t parse(const std::string& text, std::size_t offset);

  bool failed() const { return state_ == ParseResult::kError; }
  const std::string& getError() const { return error_; }

  // The three-digit status code ("200"), empty without a status line.
  std::string getStatus() const { return status_; }
  std::string getProtocol() const { return protocol_; }
  std::string getReason() const { return reason_; }

  // The last value of the header with this lower-case name; empty when absent.
  std::string getHeader(const std::string& name) const;
  // Every value of the header, in the order received.
  std::vector<std::string> getHeaderValues(const std::string& name) const;
  // Lower-case name to last value, in name order.
  const std::map<std::string, std::string>& getHeaders() const { return headers_; }

  // The boundary parameter of the content type, without quotes.
  std::string getBoundary() const { return boundary_; }
  // parse(): the whole text given; feed(): the bytes of the header block.
  std::string getRawText() const { return raw_; }

  // The value of the cookie of this name set by the answer (up to its ';');
  // a later Set-Cookie line for the same name wins. Empty when absent.
  std::string getCookie(const std::string& name) const;

  // The validated Content-Length, -1 when there is none.
  int64_t getContentLength() const { return contentLength_; }
  // The last transfer coding is "chunked".
  bool isChunked() const { return chunked_; }
  // Body framing of this answer; answerToHead when the request was HEAD.
  BodyKind getBodyKind(bool answerToHead) const;

 private:
  ParseResult consume(const char* data, std::size_t length, std::size_t* used);
  void endLine();
  void endBlock();
  bool readStatusLine(const std::string& line);
  void readHeaderLine(const std::string& line);
  bool checkFraming();
  void clearBlock();
  void fail(const std::string& message);

  bool requireStatus_;
  ParseResult state_;
  std::string error_;
  std::string line_;          // unfinished line of the current piece
  std::size_t headerBytes_;   // bytes read into header blocks so far
  bool started_;              // the current block has a non-empty line

  std::map<std::string, std::string> headers_;
  std::vector<std::pair<std::string, std::string>> lines_;
  std::string boundary_;
  std::string protocol_;
  std::string status_;
  std::string reason_;
  std::string raw_;
  int64_t contentLength_;
  bool chunked_;
  bool hasTransferEncoding_;
};

#endif  // CORE_HTTP_HTTPRESPONSE_H_
