/*
 * Parses WWW-Authenticate header values into challenges, picks the one to answer and builds the
 * reply. choose() runs a Reader over each value and returns the first usable Digest at once,
 * falling back to the first Basic seen. It also rewrites the scheme to one exact spelling, which
 * authorization() relies on when it compares with "Basic". Unusable Digest offers are passed over
 * there, so authorization() does not check them again.
 */
#include "platform/HttpChallenge.h"

#include <strings.h>

#include <cctype>

#include "codec/Base64.h"
#include "codec/DigestAnswer.h"

namespace platform {

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || std::string("!#$%&'*+-.^_`|~").find(c) != std::string::npos;
}

// Reads challenges: scheme, then name=value pairs (values tokens or quoted
// strings) separated by commas; a token not followed by '=' starts the next.
class Reader {
 public:
  explicit Reader(const std::string& text) : s_(text) {}

  std::vector<HttpChallenge> all() {
    std::vector<HttpChallenge> out;
    skipSeparators();
    while (at_ < s_.size()) {
      std::string scheme = token();
      // An empty scheme means a character no token can hold; stopping here keeps the loop from
      // turning forever on it.
      if (scheme.empty()) break;
      HttpChallenge c;
      c.scheme = scheme;
      for (;;) {
        skipSeparators();
        // A name is only known to be a parameter once '=' follows, so the position is kept for
        // going back. In Digest realm="a", Basic realm="b" the word Basic is first read as a name,
        // finds 'r' instead of '=', and is read again by the outer loop as a scheme.
        std::size_t mark = at_;
        std::string name = token();
        skipBlanks();
        if (name.empty() || at_ >= s_.size() || s_[at_] != '=') {
          at_ = mark;
          break;
        }
        ++at_;
        skipBlanks();
        std::string value = at_ < s_.size() && s_[at_] == '"' ? quoted() : token();
        for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        c.params[name] = value;
      }
      out.push_back(c);
    }
    return out;
  }

 private:
  void skipBlanks() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t')) ++at_;
  }
  void skipSeparators() {
    while (at_ < s_.size() && (s_[at_] == ' ' || s_[at_] == '\t' || s_[at_] == ',')) ++at_;
  }
  std::string token() {
    std::size_t start = at_;
    while (at_ < s_.size() && isTokenChar(s_[at_])) ++at_;
    return s_.substr(start, at_ - start);
  }
  std::string quoted() {
    std::string out;
    ++at_;
    while (at_ < s_.size() && s_[at_] != '"') {
      // A backslash is dropped and the character after it kept, so an escaped quote does not end
      // the string.
      if (s_[at_] == '\\' && at_ + 1 < s_.size()) ++at_;
      out += s_[at_++];
    }
    // An unterminated string ends with the text, with no closing quote to step over.
    if (at_ < s_.size()) ++at_;
    return out;
  }

  const std::string& s_;
  std::size_t at_ = 0;
};

std::string param(const HttpChallenge& c, const char* name) {
  auto it = c.params.find(name);
  return it == c.params.end() ? std::string() : it->second;
}

bool offersAuthQop(const HttpChallenge& c) {
  std::string qop = param(c, "qop");
  std::size_t at = 0;
  // With "auth-int, auth" the first option ends at index 8 and the second, once trimmed, matches.
  // A trailing comma makes `at` equal to the size, where substr still gives an empty option.
  while (at <= qop.size()) {
    std::size_t comma = qop.find(',', at);
    std::string option = qop.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    while (!option.empty() && option.front() == ' ') option.erase(0, 1);
    while (!option.empty() && option.back() == ' ') option.pop_back();
    if (same(option, "auth")) return true;
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return false;
}

bool usableDigest(const HttpChallenge& c) {
  if (!same(c.scheme, "Digest") || param(c, "nonce").empty()) return false;
  const std::string algorithm = param(c, "algorithm");
  const bool hasQop = c.params.count("qop") != 0;
  if (hasQop && !offersAuthQop(c)) return false;
  if (algorithm.empty() || same(algorithm, "MD5")) return true;
  // MD5-sess mixes in the client nonce, which only the qop form sends.
  return same(algorithm, "MD5-sess") && hasQop;
}

}  // namespace

std::string HttpChallenge::realm() const { return param(*this, "realm"); }

std::optional<HttpChallenge> HttpChallenge::choose(const std::vector<std::string>& headerValues) {
  std::optional<HttpChallenge> basic;
  for (const std::string& value : headerValues) {
    for (HttpChallenge& c : Reader(value).all()) {
      if (usableDigest(c)) {
        c.scheme = "Digest";
        return c;
      }
      if (!basic && same(c.scheme, "Basic")) {
        c.scheme = "Basic";
        basic = c;
      }
    }
  }
  return basic;
}

std::string HttpChallenge::authorization(const std::string& user, const std::string& password,
                                         const std::string& method, const std::string& uri, unsigned nonceCount,
                                         const std::string& clientNonce) const {
  if (scheme == "Basic") return "Basic " + encodeBase64(user + ":" + password);
  DigestAnswer answer;
  answer.user = user;
  answer.password = password;
  answer.realm = realm();
  answer.nonce = param(*this, "nonce");
  answer.algorithm = param(*this, "algorithm");
  // Opaque and qop are set only when the challenge carried them; qop is then "auth", the one
  // option usableDigest() looks for in the list.
  if (params.count("opaque")) answer.opaque = param(*this, "opaque");
  if (params.count("qop")) answer.qop = "auth";
  answer.nonceCount = nonceCount;
  answer.clientNonce = clientNonce;
  answer.method = method;
  answer.uri = uri;
  return digestAuthorization(answer);
}

}  // namespace platform
