#include "core/http/HTTPChallenge.h"

#include <cstring>

#include "core/http/HTTPText.h"

namespace {

bool isTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("!#$%&'*+-.^_`|~", c) != nullptr);
}

bool isToken68Char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         (c != '\0' && std::strchr("-._~+/", c) != nullptr);
}

class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text), i_(0) {}

  bool atEnd() const { return i_ >= s_.size(); }
  char peek() const { return atEnd() ? '\0' : s_[i_]; }
  std::size_t pos() const { return i_; }
  void seek(std::size_t pos) { i_ = pos; }
  void skip() { ++i_; }

  void skipBlanks() {
    while (!atEnd() && httptext::isBlank(s_[i_])) ++i_;
  }
  void skipBlanksAndCommas() {
    while (!atEnd() && (httptext::isBlank(s_[i_]) || s_[i_] == ',')) ++i_;
  }

  std::string token() {
    std::size_t start = i_;
    while (!atEnd() && isTokenChar(s_[i_])) ++i_;
    return s_.substr(start, i_ - start);
  }

  // A token68 standing alone (followed by the end or a comma), else empty
  // and the position unchanged.
  std::string token68() {
    std::size_t start = i_;
    while (!atEnd() && isToken68Char(s_[i_])) ++i_;
    if (i_ == start) return std::string();
    while (!atEnd() && s_[i_] == '=') ++i_;
    std::size_t end = i_;
    skipBlanks();
    if (atEnd() || peek() == ',') return s_.substr(start, end - start);
    i_ = start;
    return std::string();
  }

  // A quoted string (escapes resolved; an unterminated one runs to the end)
  // or a token.
  std::string value() {
    if (peek() != '"') return token();
    ++i_;
    std::string out;
    while (!atEnd() && s_[i_] != '"') {
      if (s_[i_] == '\\' && i_ + 1 < s_.size()) ++i_;
      out += s_[i_++];
    }
    if (!atEnd()) ++i_;  // the closing quote
    return out;
  }

  // name "=" value, or false with the position unchanged.
  bool param(std::string* name, std::string* value) {
    std::size_t start = i_;
    *name = token();
    skipBlanks();
    if (name->empty() || peek() != '=') {
      i_ = start;
      return false;
    }
    skip();
    skipBlanks();
    *value = this->value();
    return true;
  }

 private:
  const std::string& s_;
  std::size_t i_;
};

}  // namespace

std::vector<HTTPChallenge> parseChallenges(const std::string& value) {
  std::vector<HTTPChallenge> out;
  Reader r(value);
  for (;;) {
    r.skipBlanksAndCommas();
    if (r.atEnd()) break;
    HTTPChallenge c;
    c.scheme = r.token();
    if (c.scheme.empty()) break;
    r.skipBlanks();
    c.token68 = r.token68();
    if (c.token68.empty()) {
      std::string name, v;
      while (r.param(&name, &v)) {
        c.params[httptext::lower(name)] = v;
        r.skipBlanks();
        if (r.peek() != ',') break;
        // After a comma comes either the next parameter or the next
        // challenge ("Basic realm=..."); param() tells them apart.
        std::size_t comma = r.pos();
        r.skipBlanksAndCommas();
        std::size_t next = r.pos();
        std::string probe, ignored;
        if (!r.param(&probe, &ignored)) {
          r.seek(comma);
          break;
        }
        r.seek(next);
      }
    }
    out.push_back(c);
    r.skipBlanks();
    if (!r.atEnd() && r.peek() != ',') break;  // text that fits no challenge
  }
  return out;
}
