/*
 * Splits a multipart byte stream into part bodies with a state machine that can stop at any byte.
 * feed gives cut either the new piece alone or the kept bytes with the piece appended; cut
 * advances state_ until a step needs more and answers the bytes consumed, and the rest stays in
 * buffer_ from start_ on. A boundary line leads to readHeader, which picks kBody for a known
 * length and kBodyToBoundary otherwise. scanned_ counts from the first unconsumed byte, so it
 * returns to 0 whenever a boundary line or a header is consumed.
 */
#include "camera/MultipartCutter.h"

#include <cstring>
#include <utility>

#include "core/http/HTTPResponse.h"

namespace {

// Characters a boundary line may hold after the boundary: the closing "--"
// and blanks, with a CR before its LF.
bool isLineTail(char c) { return c == ' ' || c == '\t' || c == '-' || c == '\r'; }

// Whether text and prefix agree as far as both go.
bool startsLike(const char* text, std::size_t length, const std::string& prefix) {
  std::size_t n = length < prefix.size() ? length : prefix.size();
  return std::memcmp(text, prefix.data(), n) == 0;
}

}  // namespace

MultipartCutter::MultipartCutter(std::string boundary)
    : boundary_(std::move(boundary)), state_(State::kPreamble) {
  if (boundary_.empty()) fail("no multipart boundary");
}

bool MultipartCutter::feed(const char* data, std::size_t length, const PartSink& sink) {
  if (failed()) return false;
  if (start_ == buffer_.size()) {
    // Nothing kept: cut straight from the piece and keep only its rest.
    buffer_.clear();
    start_ = 0;
    std::size_t used = cut(data, length, sink);
    if (!failed()) buffer_.assign(data + used, length - used);
  } else {
    buffer_.append(data, length);
    // sink gets pointers into buffer_ here, so it must not feed this cutter from within the call:
    // append could move the bytes.
    std::size_t used = cut(buffer_.data() + start_, buffer_.size() - start_, sink);
    // fail has emptied buffer_ and zeroed start_, so advancing start_ after it would leave it past
    // the end.
    if (!failed()) {
      start_ += used;
      std::size_t rest = buffer_.size() - start_;
      if (rest == 0) {
        buffer_.clear();
        start_ = 0;
      } else if (start_ >= rest) {
        // Moving the rest costs no more than the bytes consumed since.
        buffer_.erase(0, start_);
        start_ = 0;
      }
    }
  }
  return !failed();
}

std::size_t MultipartCutter::cut(const char* data, std::size_t length, const PartSink& sink) {
  std::size_t used = 0;
  while (!failed()) {
    const char* p = data + used;
    std::size_t n = length - used;
    switch (state_) {
      case State::kPreamble:
      case State::kNextBoundary: {
        Line line{0, 0};
        Found found = state_ == State::kPreamble ? findBoundary(p, n, &line) : expectBoundary(p, n, &line);
        if (found == Found::kNo) {
          fail("a part is not followed by a boundary line");
          return used;
        }
        if (found == Found::kNeedMore) {
          if (n > kMaxHeaderBytes) fail("no boundary line within 64 KiB");
          return used;
        }
        used += line.end;
        scanned_ = 0;
        state_ = State::kHeader;
        break;
      }
      case State::kHeader: {
        std::size_t end = 0;
        if (readHeader(p, n, &end) != Found::kYes) return used;
        used += end;
        scanned_ = 0;
        break;
      }
      case State::kBody:
        // Nothing is delivered until the whole body is there. A length of 0 passes at once, even
        // with n at 0, and sink gets an empty part.
        if (n < partLength_) return used;
        sink(p, partLength_);
        used += partLength_;
        state_ = State::kNextBoundary;
        break;
      case State::kBodyToBoundary: {
        Line line{0, 0};
        if (findBoundary(p, n, &line) != Found::kYes) {
          // The extra 64 KiB leave space for a boundary line still arriving after a body of the
          // full 16 MiB; the exact limit is checked once the line is found.
          if (n > kMaxPartBytes + kMaxHeaderBytes) fail("part above 16 MiB");
          return used;
        }
        std::size_t body = line.start;
        // Takes off one line end: for "abc\r\n--B\r\n" line.start is 5, and body goes to 4 and
        // then 3.
        if (body > 0 && p[body - 1] == '\n') --body;
        if (body > 0 && p[body - 1] == '\r') --body;
        if (body > kMaxPartBytes) {
          fail("part above 16 MiB");
          return used;
        }
        sink(p, body);
        used += line.end;
        scanned_ = 0;
        state_ = State::kHeader;
        break;
      }
      case State::kFailed:
        break;
    }
  }
  return used;
}

// scanned_ moves past bytes that cannot start a boundary: with 100 bytes and a 10-byte boundary it
// becomes 91, which keeps the last 9 in the search. A hit whose line is unfinished sets it to that
// hit, which is then tested again. Dashes before it stay readable, as searched bytes are not yet
// consumed.
MultipartCutter::Found MultipartCutter::findBoundary(const char* data, std::size_t length, Line* line) {
  const std::size_t size = boundary_.size();
  std::size_t from = scanned_;
  while (from + size <= length) {
    const void* hit = memmem(data + from, length - from, boundary_.data(), size);
    if (!hit) break;
    std::size_t at = static_cast<const char*>(hit) - data;
    std::size_t end = 0;
    Found found = lineEndAfter(data, length, at + size, &end);
    if (found == Found::kYes) {
      bool dashes = at >= 2 && data[at - 2] == '-' && data[at - 1] == '-';
      *line = Line{dashes ? at - 2 : at, end};
      return Found::kYes;
    }
    if (found == Found::kNeedMore) {
      scanned_ = at;
      return Found::kNeedMore;
    }
    from = at + 1;
  }
  // A boundary may still start in the last size - 1 bytes.
  if (length >= size && length - size + 1 > scanned_) scanned_ = length - size + 1;
  return Found::kNeedMore;
}

MultipartCutter::Found MultipartCutter::expectBoundary(const char* data, std::size_t length, Line* line) {
  std::size_t i = 0;
  while (i < length && (data[i] == '\r' || data[i] == '\n')) ++i;
  const std::string dashed = "--" + boundary_;
  const char* p = data + i;
  std::size_t n = length - i;
  std::size_t after = 0;
  if (n >= dashed.size() && startsLike(p, n, dashed)) {
    after = i + dashed.size();
  } else if (n >= boundary_.size() && startsLike(p, n, boundary_)) {
    after = i + boundary_.size();
  } else if (startsLike(p, n, dashed) || startsLike(p, n, boundary_)) {
    // What has arrived agrees so far, also when it is nothing at all: for boundary "B1" the text
    // "--B" waits, while "--X" is refused.
    return Found::kNeedMore;
  } else {
    return Found::kNo;
  }
  std::size_t end = 0;
  Found found = lineEndAfter(data, length, after, &end);
  if (found == Found::kYes) *line = Line{i, end};
  return found;
}

MultipartCutter::Found MultipartCutter::lineEndAfter(const char* data, std::size_t length, std::size_t after,
                                                     std::size_t* end) {
  for (std::size_t i = after; i < length; ++i) {
    if (data[i] == '\n') {
      *end = i + 1;
      return Found::kYes;
    }
    if (!isLineTail(data[i])) return Found::kNo;
  }
  return Found::kNeedMore;
}

MultipartCutter::Found MultipartCutter::readHeader(const char* data, std::size_t length, std::size_t* end) {
  // scanned_ is the start of the first line not yet known to be complete.
  std::size_t lineStart = scanned_;
  bool complete = false;
  while (lineStart < length) {
    const void* nl = std::memchr(data + lineStart, '\n', length - lineStart);
    if (!nl) break;
    std::size_t at = static_cast<const char*>(nl) - data;
    std::size_t size = at - lineStart;
    lineStart = at + 1;
    // In "A: 5\r\n\r\n" the LF at 5 ends a 5-byte line and the LF at 7 a 1-byte one holding just
    // the CR, so the block ends at 8.
    if (size == 0 || (size == 1 && data[at - 1] == '\r')) {
      complete = true;
      break;
    }
  }
  scanned_ = lineStart;
  if (!complete) {
    if (length > kMaxHeaderBytes) fail("part header above 64 KiB");
    return failed() ? Found::kNo : Found::kNeedMore;
  }
  *end = lineStart;
  // A block of only its empty line holds no header; the parser would wait
  // for more.
  HTTPResponse header;
  int64_t contentLength = -1;
  if (header.parse(std::string(data, lineStart), 0) != 0) {
    contentLength = header.getContentLength();
  } else if (header.failed()) {
    fail("bad part header: " + header.getError());
    return Found::kNo;
  }
  if (contentLength > static_cast<int64_t>(kMaxPartBytes)) {
    fail("part above 16 MiB");
    return Found::kNo;
  }
  // -1 also remains when the block was just an empty line; 0 is a real length and goes to kBody.
  if (contentLength >= 0) {
    partLength_ = static_cast<std::size_t>(contentLength);
    state_ = State::kBody;
  } else {
    state_ = State::kBodyToBoundary;
  }
  return Found::kYes;
}

// Keeps the first message. The swap releases the memory, which clear need not do, and may free the
// very bytes cut is reading, so callers return at once without touching data again.
void MultipartCutter::fail(const std::string& message) {
  if (failed()) return;
  state_ = State::kFailed;
  error_ = message;
  std::string().swap(buffer_);
  start_ = 0;
}
