#include "HttpChallenge.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <cctype>
#include <cstdio>

#include "Base64.h"

namespace platform {

namespace {

bool same(const std::string& a, const char* b) { return strcasecmp(a.c_str(), b) == 0; }

std::string hex(const unsigned char* bytes, std::size_t n) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < n; ++i) {
    out += kDigits[bytes[i] >> 4];
    out += kDigits[bytes[i] & 15];
  }
  return out;
}

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  return hex(digest, n);
}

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
      if (scheme.empty()) break;
      HttpChallenge c;
      c.scheme = scheme;
      for (;;) {
        skipSeparators();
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
      if (s_[at_] == '\\' && at_ + 1 < s_.size()) ++at_;
      out += s_[at_++];
    }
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

std::string quote(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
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

// The response computation is repeated in core/http/HTTPAuth.cc: platform
// links nothing of core and core does not link platform, so neither can
// call the other. One copy needs a library below both that both link.
std::string HttpChallenge::authorization(const std::string& user, const std::string& password,
                                         const std::string& method, const std::string& uri, unsigned nonceCount,
                                         const std::string& clientNonce) const {
  if (scheme == "Basic") return "Basic " + base64Encode(user + ":" + password);
  const std::string nonce = param(*this, "nonce");
  const std::string algorithm = param(*this, "algorithm");
  const bool qop = params.count("qop") != 0;
  char nc[16];
  std::snprintf(nc, sizeof nc, "%08x", nonceCount);
  std::string ha1 = md5Hex(user + ":" + realm() + ":" + password);
  if (same(algorithm, "MD5-sess")) ha1 = md5Hex(ha1 + ":" + nonce + ":" + clientNonce);
  const std::string ha2 = md5Hex(method + ":" + uri);
  const std::string response = qop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + clientNonce + ":auth:" + ha2)
                                   : md5Hex(ha1 + ":" + nonce + ":" + ha2);
  std::string value = "Digest username=" + quote(user) + ", realm=" + quote(realm()) + ", nonce=" + quote(nonce) +
                      ", uri=" + quote(uri);
  if (qop) value += std::string(", qop=auth, nc=") + nc + ", cnonce=" + quote(clientNonce);
  value += ", response=" + quote(response);
  if (!algorithm.empty()) value += ", algorithm=" + algorithm;
  if (params.count("opaque")) value += ", opaque=" + quote(param(*this, "opaque"));
  return value;
}

std::string HttpChallenge::makeClientNonce() {
  unsigned char bytes[16];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return "0123456789abcdef";
  return hex(bytes, sizeof bytes);
}

}  // namespace platform
