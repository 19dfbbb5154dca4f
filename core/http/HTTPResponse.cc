/*
 * Turns received bytes into header fields. consume cuts the input at each LF, endLine sorts the
 * line into status line, header or end of block, and endBlock works out the framing and settles
 * the state. feed runs this on the object itself, so pieces add up across calls; parse runs it on
 * a temporary and copies that over only when the block is complete. Once the state leaves
 * kIncomplete, consume reads nothing more, so a further answer needs a new object for feed.
 */
#include "core/http/HTTPResponse.h"

#include <cstring>

#include "core/http/HTTPText.h"

namespace {

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A Content-Length element: 1 to 18 digits keeps it below 2^63.
bool readLength(const std::string& text, int64_t* value) {
  if (text.empty() || text.size() > 18) return false;
  int64_t v = 0;
  for (char c : text) {
    if (!isDigit(c)) return false;
    v = v * 10 + (c - '0');
  }
  *value = v;
  return true;
}

// The boundary parameter of a content type, without surrounding quotes.
std::string boundaryOf(const std::string& contentType) {
  // Only the search uses the lower-cased copy; the value is cut from the original text because
  // boundaries are case-sensitive.
  std::string lowered = httptext::lower(contentType);
  std::string::size_type pos = lowered.find("boundary=");
  if (pos == std::string::npos) return std::string();
  std::string value = contentType.substr(pos + 9);
  if (!value.empty() && value[0] == '"') {
    // Inside quotes a ';' belongs to the value: boundary="a;b" gives a;b. Without a closing quote
    // the rest of the text is taken.
    std::string::size_type close = value.find('"', 1);
    return value.substr(1, close == std::string::npos ? std::string::npos : close - 1);
  }
  return httptext::trimBlanks(value.substr(0, value.find(';')));
}

}  // namespace

HTTPResponse::HTTPResponse()
    : requireStatus_(true),
      state_(ParseResult::kIncomplete),
      headerBytes_(0),
      started_(false),
      contentLength_(-1),
      chunked_(false),
      hasTransferEncoding_(false) {}

HTTPResponse::ParseResult HTTPResponse::feed(const char* data, std::size_t length, std::size_t* used) {
  requireStatus_ = true;
  return consume(data, length, used);
}

std::size_t HTTPResponse::parse(const std::string& text, std::size_t offset) {
  raw_ = text;
  if (offset >= text.size()) return 0;
  // Each call starts from a fresh block, so after an incomplete result the caller passes the
  // longer text with the same offset again.
  HTTPResponse block;
  block.requireStatus_ = false;
  std::size_t used = 0;
  ParseResult result = block.consume(text.data() + offset, text.size() - offset, &used);
  if (result == ParseResult::kIncomplete) return 0;
  if (result == ParseResult::kError) {
    state_ = ParseResult::kError;
    error_ = block.error_;
    return 0;
  }
  block.raw_ = text;
  *this = block;
  // A complete block used at least one byte, so success never looks like the 0 of a failure. "A:
  // 1", CRLF, CRLF at offset 0 gives 8.
  return offset + used;
}

HTTPResponse::ParseResult HTTPResponse::consume(const char* data, std::size_t length, std::size_t* used) {
  std::size_t i = 0;
  while (i < length && state_ == ParseResult::kIncomplete) {
    const void* nl = std::memchr(data + i, '\n', length - i);
    std::size_t take = nl ? static_cast<const char*>(nl) - (data + i) + 1 : length - i;
    // Checked before anything is stored, so an endless line without LF cannot grow line_ past the
    // cap. clearBlock leaves headerBytes_ alone, which makes interim answers and the final one
    // share the 65536 bytes.
    if (headerBytes_ + take > kMaxHeaderBytes) {
      fail("header block too large");
      break;
    }
    headerBytes_ += take;
    line_.append(data + i, take);
    raw_.append(data + i, take);
    i += take;
    if (nl) endLine();
  }
  *used = i;
  return state_;
}

void HTTPResponse::endLine() {
  std::string line;
  line.swap(line_);
  line.pop_back();  // the LF
  if (!line.empty() && line.back() == '\r') line.pop_back();

  if (line.empty()) {
    // Empty lines before the first line of a block (the end of a previous
    // part, a stray CRLF before a status line) are passed over.
    if (started_) endBlock();
    return;
  }
  bool first = !started_;
  started_ = true;
  // Under parse() a status line may also follow other lines, such as a multipart separator; under
  // feed() it counts only as the first line.
  if (line.compare(0, 5, "HTTP/") == 0 && (first || !requireStatus_)) {
    readStatusLine(line);
  } else if (requireStatus_ && first) {
    fail("malformed status line");
  } else {
    readHeaderLine(line);
  }
}

bool HTTPResponse::readStatusLine(const std::string& line) {
  // HTTP/x.y SP 3DIGIT [SP reason]
  std::string::size_type blank = line.find(' ');
  // In "HTTP/1.1 200 OK" blank is 8, the digits are at 9 to 11 and the reason starts at 13.
  // "HTTP/1.1 2000" fails because index 12 is not a blank.
  if (blank == std::string::npos || line.size() < blank + 4 || !isDigit(line[blank + 1]) ||
      !isDigit(line[blank + 2]) || !isDigit(line[blank + 3]) ||
      (line.size() > blank + 4 && line[blank + 4] != ' ')) {
    fail("malformed status line");
    return false;
  }
  protocol_ = line.substr(0, blank);
  status_ = line.substr(blank + 1, 3);
  reason_ = line.size() > blank + 5 ? line.substr(blank + 5) : std::string();
  return true;
}

void HTTPResponse::readHeaderLine(const std::string& line) {
  if (httptext::isBlank(line[0])) {
    // An obsolete folded line continues the previous header's value.
    if (lines_.empty()) return;
    std::string more = httptext::trimBlanks(line);
    // Both stores must change together: checkFraming reads lines_, getHeader reads headers_. "A:
    // 1" followed by "  2" gives "1 2".
    auto& last = lines_.back();
    if (!more.empty()) last.second += (last.second.empty() ? "" : " ") + more;
    headers_[last.first] = last.second;
    return;
  }
  std::string::size_type colon = line.find(':');
  // Lines without a name and a colon (multipart separators and the like)
  // carry no header.
  if (colon == std::string::npos) return;
  std::string name = httptext::lower(httptext::trimBlanks(line.substr(0, colon)));
  if (name.empty()) return;
  std::string value = httptext::trimBlanks(line.substr(colon + 1));
  headers_[name] = value;
  lines_.emplace_back(name, value);
}

void HTTPResponse::endBlock() {
  if (!checkFraming()) return;
  auto type = headers_.find("content-type");
  if (type != headers_.end()) {
    if (type->second.empty()) {
      fail("Incorrect data for extract boundary");
      return;
    }
    boundary_ = boundaryOf(type->second);
  }
  // Only feed() skips interim answers; parse() keeps a 1xx block as its result. After a 101 the
  // connection would no longer carry HTTP, so no real answer could follow.
  if (requireStatus_ && !status_.empty() && status_[0] == '1') {
    if (status_ == "101") {
      fail("unexpected 101 Switching Protocols");
      return;
    }
    // The state is still kIncomplete, so consume goes straight on with the next block, even within
    // the same piece.
    clearBlock();  // an interim answer: the real one follows
    return;
  }
  state_ = ParseResult::kComplete;
}

bool HTTPResponse::checkFraming() {
  contentLength_ = -1;
  chunked_ = false;
  hasTransferEncoding_ = false;
  std::string codings;
  for (const auto& header : lines_) {
    if (header.first == "content-length") {
      for (const std::string& element : httptext::splitList(header.second)) {
        int64_t value = 0;
        if (!readLength(element, &value)) {
          fail("invalid Content-Length");
          return false;
        }
        // Repeated equal lengths are accepted, but 5 and then 6 would leave the end of the body
        // ambiguous. The -1 start value means none seen yet, as 0 is a valid length.
        if (contentLength_ >= 0 && value != contentLength_) {
          fail("conflicting Content-Length");
          return false;
        }
        contentLength_ = value;
      }
    } else if (header.first == "transfer-encoding") {
      hasTransferEncoding_ = true;
      codings += (codings.empty() ? "" : ",") + header.second;
    }
  }
  if (hasTransferEncoding_) {
    // Only the final coding delimits the body: "gzip, chunked" is chunked, "chunked, gzip" is not.
    // Parameters after ';' are ignored.
    std::string last = httptext::splitList(codings).back();
    chunked_ = httptext::equalsIgnoreCase(httptext::trimBlanks(last.substr(0, last.find(';'))), "chunked");
  }
  return true;
}

void HTTPResponse::clearBlock() {
  started_ = false;
  headers_.clear();
  lines_.clear();
  boundary_.clear();
  protocol_.clear();
  status_.clear();
  reason_.clear();
  raw_.clear();
  contentLength_ = -1;
  chunked_ = false;
  hasTransferEncoding_ = false;
}

void HTTPResponse::fail(const std::string& message) {
  state_ = ParseResult::kError;
  error_ = message;
}

std::string HTTPResponse::getHeader(const std::string& name) const {
  // The name is compared as given, so unlike HTTPRequest::getHeader it must already be lower case.
  auto it = headers_.find(name);
  return it == headers_.end() ? std::string() : it->second;
}

std::vector<std::string> HTTPResponse::getHeaderValues(const std::string& name) const {
  std::vector<std::string> values;
  for (const auto& header : lines_) {
    if (header.first == name) values.push_back(header.second);
  }
  return values;
}

std::string HTTPResponse::getCookie(const std::string& name) const {
  std::string found;
  for (const std::string& line : getHeaderValues("set-cookie")) {
    std::string pair = line.substr(0, line.find(';'));
    std::string::size_type eq = pair.find('=');
    if (eq == std::string::npos || httptext::trimBlanks(pair.substr(0, eq)) != name) continue;
    found = httptext::trimBlanks(pair.substr(eq + 1));
  }
  return found;
}

HTTPResponse::BodyKind HTTPResponse::getBodyKind(bool answerToHead) const {
  // The order of these tests matters: a 304 with Content-Length 100 still has no body, and
  // Transfer-Encoding overrides any Content-Length.
  if (answerToHead || status_ == "204" || status_ == "304" || (!status_.empty() && status_[0] == '1')) {
    return BodyKind::kNone;
  }
  if (hasTransferEncoding_) return chunked_ ? BodyKind::kChunked : BodyKind::kUntilClose;
  if (contentLength_ >= 0) return BodyKind::kLength;
  return BodyKind::kUntilClose;
}
