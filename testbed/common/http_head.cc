/*
 * Reads HTTP heads from an evbuffer and then tracks where the body ends. A caller retries
 * readRequestHead or readResponseHead until the head is complete, gives it to forRequest or
 * forResponse to choose the framing, and then calls pass as input arrives. Mode, remaining count
 * and chunk state persist between calls, so a body may be split at any byte. plainRun and
 * passedPlain let a caller carry plain body bytes itself while the framing keeps count.
 */
#include "http_head.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace testbed {

namespace {

// Counts the blank line as well. The limit is checked both while the end is missing and once it is
// found.
const size_t kMaxHead = 64 * 1024;
const size_t kMaxLine = 4096;

std::string trim(const std::string& text) {
  size_t b = text.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = text.find_last_not_of(" \t");
  return text.substr(b, e - b + 1);
}

// Finds the blank line; kNeedMore while it has not come and the head is small.
ReadResult takeHead(evbuffer* in, std::string* raw) {
  evbuffer_ptr end = evbuffer_search(in, "\r\n\r\n", 4, nullptr);
  // Nothing is taken from the buffer before the blank line arrives, so the caller can simply try
  // again with more input.
  if (end.pos < 0) return evbuffer_get_length(in) > kMaxHead ? ReadResult::kBad : ReadResult::kNeedMore;
  size_t n = static_cast<size_t>(end.pos) + 4;
  if (n > kMaxHead) return ReadResult::kBad;
  raw->resize(n);
  evbuffer_remove(in, &(*raw)[0], n);
  return ReadResult::kDone;
}

// Splits the head into its first line and its header fields.
bool splitHead(const std::string& raw, std::string* first, NameValues* headers) {
  // Always found, because takeHead only returns text that ends in a blank line.
  size_t pos = raw.find("\r\n");
  *first = raw.substr(0, pos);
  pos += 2;
  while (pos + 2 <= raw.size()) {
    size_t eol = raw.find("\r\n", pos);
    if (eol == pos) break;  // the blank line
    std::string line = raw.substr(pos, eol - pos);
    size_t colon = line.find(':');
    // A line without a colon or with an empty name spoils the whole head. Fields read before it
    // stay in headers.
    if (colon == std::string::npos || colon == 0) return false;
    headers->emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
    pos = eol + 2;
  }
  return true;
}

bool parseDecimal(const std::string& text, uint64_t* out) {
  // Eighteen digits always fit in 64 bits, so strtoull cannot overflow. The digit check also
  // refuses the signs and leading blanks strtoull would accept.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::strtoull(text.c_str(), nullptr, 10);
  return true;
}

// Compares whole list items without regard to case: "keep-alive, Close" contains "close", but
// "closed" does not.
bool containsToken(const std::string& list, const char* token) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string item = trim(list.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (strcasecmp(item.c_str(), token) == 0) return true;
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return false;
}

}  // namespace

std::string HttpHead::header(const std::string& name, bool* found) const {
  for (const auto& h : headers) {
    if (strcasecmp(h.first.c_str(), name.c_str()) == 0) {
      if (found) *found = true;
      return h.second;
    }
  }
  if (found) *found = false;
  return "";
}

// "close" wins over "keep-alive" when both are listed. With neither, HTTP/1.0 closes and other
// versions stay open.
bool HttpHead::keepAlive() const {
  std::string connection = header("Connection");
  if (containsToken(connection, "close")) return false;
  if (version == "HTTP/1.0") return containsToken(connection, "keep-alive");
  return true;
}

ReadResult readRequestHead(evbuffer* in, HttpHead* head) {
  // Blank lines before a request are allowed and skipped.
  while (evbuffer_get_length(in) >= 2) {
    char two[2];
    // Copies without removing, so bytes that are no blank line stay for takeHead.
    evbuffer_copyout(in, two, 2);
    if (two[0] != '\r' || two[1] != '\n') break;
    evbuffer_drain(in, 2);
  }
  // The head should be a fresh one for each message, since fields are appended to headers;
  // kNeedMore leaves it untouched.
  ReadResult r = takeHead(in, &head->raw);
  if (r != ReadResult::kDone) return r;
  std::string first;
  if (!splitHead(head->raw, &first, &head->headers)) return ReadResult::kBad;
  // Splitting at the first and last blank keeps inner blanks in the target: "GET /a b HTTP/1.1"
  // gives "/a b". A line with only one blank is bad.
  size_t s1 = first.find(' ');
  size_t s2 = first.rfind(' ');
  if (s1 == std::string::npos || s2 == s1) return ReadResult::kBad;
  head->method = first.substr(0, s1);
  head->target = first.substr(s1 + 1, s2 - s1 - 1);
  head->version = first.substr(s2 + 1);
  if (head->method.empty() || head->target.empty() || head->version.compare(0, 5, "HTTP/") != 0)
    return ReadResult::kBad;
  return ReadResult::kDone;
}

ReadResult readResponseHead(evbuffer* in, HttpHead* head) {
  ReadResult r = takeHead(in, &head->raw);
  if (r != ReadResult::kDone) return r;
  std::string first;
  if (!splitHead(head->raw, &first, &head->headers)) return ReadResult::kBad;
  // "HTTP/1.1 200" is exactly 12 characters, so the reason phrase may be missing; the status is
  // read from places 9 to 11.
  if (first.size() < 12 || first.compare(0, 5, "HTTP/") != 0 || first[8] != ' ')
    return ReadResult::kBad;
  head->version = first.substr(0, 8);
  uint64_t status = 0;
  if (!parseDecimal(first.substr(9, 3), &status) || status < 100 || status > 999)
    return ReadResult::kBad;
  head->status = static_cast<int>(status);
  return ReadResult::kDone;
}

// Transfer-Encoding decides first, and Content-Length is not looked at when it is present. An
// encoding without "chunked" can only end at the close, which is refused for a request, as its
// sender still waits for a reply. With neither header a request has no body and a response runs
// until the close. bodyBytes_ is not reset here, so a reused object keeps adding to it.
bool BodyFraming::framingOf(const HttpHead& head, bool closeDelimitedAllowed) {
  bool hasEncoding = false;
  std::string encoding = head.header("Transfer-Encoding", &hasEncoding);
  if (hasEncoding) {
    if (!containsToken(encoding, "chunked")) {
      mode_ = Mode::kUntilClose;
      return closeDelimitedAllowed;
    }
    mode_ = Mode::kChunked;
    chunk_ = Chunk::kSize;
    return true;
  }
  bool hasLength = false;
  std::string length = head.header("Content-Length", &hasLength);
  if (hasLength) {
    if (!parseDecimal(length, &remaining_)) return false;
    mode_ = remaining_ == 0 ? Mode::kNone : Mode::kLength;
    return true;
  }
  mode_ = closeDelimitedAllowed ? Mode::kUntilClose : Mode::kNone;
  return true;
}

bool BodyFraming::forRequest(const HttpHead& head) { return framingOf(head, false); }

bool BodyFraming::forResponse(const HttpHead& head, const std::string& requestMethod) {
  // These responses carry no body whatever their headers say; a HEAD reply may still state a
  // Content-Length.
  if (requestMethod == "HEAD" || head.status == 204 || head.status == 304 || head.status < 200) {
    mode_ = Mode::kNone;
    return true;
  }
  return framingOf(head, true);
}

void BodyFraming::move(evbuffer* in, evbuffer* out, size_t n, std::string* kept,
                       size_t keepLimit, bool payload) {
  // The copy must come before the move or drain below takes the bytes out of the input. With a
  // keepLimit of 10 and 8 bytes kept, a run of 5 adds only 2.
  if (payload && kept && kept->size() < keepLimit) {
    size_t take = std::min(n, keepLimit - kept->size());
    size_t old = kept->size();
    kept->resize(old + take);
    evbuffer_copyout(in, &(*kept)[old], take);
  }
  if (payload) bodyBytes_ += n;
  if (out)
    evbuffer_remove_buffer(in, out, n);
  else
    evbuffer_drain(in, n);
}

ReadResult BodyFraming::pass(evbuffer* in, evbuffer* out, std::string* kept, size_t keepLimit) {
  switch (mode_) {
    case Mode::kNone:
      return ReadResult::kDone;
    case Mode::kUntilClose:
      move(in, out, evbuffer_get_length(in), kept, keepLimit, true);
      // Never kDone: only the caller sees the connection close, and that ends the body.
      return ReadResult::kNeedMore;
    case Mode::kLength: {
      size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, evbuffer_get_length(in)));
      move(in, out, n, kept, keepLimit, true);
      remaining_ -= n;
      return remaining_ == 0 ? ReadResult::kDone : ReadResult::kNeedMore;
    }
    case Mode::kChunked:
      return passChunked(in, out, kept, keepLimit);
  }
  return ReadResult::kBad;
}

uint64_t BodyFraming::plainRun() const {
  switch (mode_) {
    case Mode::kUntilClose:
      return UINT64_MAX;
    case Mode::kLength:
      return remaining_;
    case Mode::kChunked:
      return chunk_ == Chunk::kData ? remaining_ : 0;
    case Mode::kNone:
      break;
  }
  return 0;
}

// Call it with no more than plainRun gave. If 4 bytes of a 10-byte chunk went through pass,
// plainRun is 6, and reporting 6 moves on to the line end after the data. Such bytes count in
// bodyBytes_ but never reach a kept copy.
void BodyFraming::passedPlain(uint64_t n) {
  bodyBytes_ += n;
  if (mode_ == Mode::kUntilClose) return;
  remaining_ -= std::min(n, remaining_);
  if (mode_ == Mode::kChunked && remaining_ == 0) chunk_ = Chunk::kDataEnd;
}

// For "5", "hello", "0" and a blank line, the states run kSize, kData, kDataEnd, kSize, kTrailer,
// then kDone, with 5 bytes counted as payload. Size lines, line ends and trailers are passed to
// out too but not counted or kept. The state stays kTrailer after kDone, so another call would eat
// into the next message; choose the framing anew first.
ReadResult BodyFraming::passChunked(evbuffer* in, evbuffer* out, std::string* kept,
                                    size_t keepLimit) {
  for (;;) {
    if (chunk_ == Chunk::kData) {
      size_t n = static_cast<size_t>(std::min<uint64_t>(remaining_, evbuffer_get_length(in)));
      move(in, out, n, kept, keepLimit, true);
      remaining_ -= n;
      if (remaining_ > 0) return ReadResult::kNeedMore;
      chunk_ = Chunk::kDataEnd;
      continue;
    }
    if (chunk_ == Chunk::kDataEnd) {
      // Waits for both bytes, as a lone "\r" may be the end of what has arrived so far.
      if (evbuffer_get_length(in) < 2) return ReadResult::kNeedMore;
      char crlf[2];
      evbuffer_copyout(in, crlf, 2);
      if (crlf[0] != '\r' || crlf[1] != '\n') return ReadResult::kBad;
      move(in, out, 2, nullptr, 0, false);
      chunk_ = Chunk::kSize;
      continue;
    }
    // A size line or a trailer line.
    evbuffer_ptr eol = evbuffer_search(in, "\r\n", 2, nullptr);
    if (eol.pos < 0) return evbuffer_get_length(in) > kMaxLine ? ReadResult::kBad : ReadResult::kNeedMore;
    size_t len = static_cast<size_t>(eol.pos);
    if (len > kMaxLine) return ReadResult::kBad;
    std::string line(len, '\0');
    // Copied out first because the move below removes the line from the input.
    evbuffer_copyout(in, &line[0], len);
    move(in, out, len + 2, nullptr, 0, false);
    if (chunk_ == Chunk::kTrailer) {
      if (line.empty()) return ReadResult::kDone;
      continue;
    }
    // Drops a chunk extension: "1A;x=y" gives 26. Fifteen hex digits are 60 bits, so the size
    // cannot overflow.
    std::string hex = trim(line.substr(0, line.find(';')));
    if (hex.empty() || hex.size() > 15 || hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
      return ReadResult::kBad;
    remaining_ = std::strtoull(hex.c_str(), nullptr, 16);
    chunk_ = remaining_ == 0 ? Chunk::kTrailer : Chunk::kData;
  }
}

}  // namespace testbed
