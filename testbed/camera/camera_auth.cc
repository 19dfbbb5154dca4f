/*
 * Checks a request's authorization value against one configured user and password, by Basic or
 * Digest, and produces the challenge that invites such an answer. The two halves meet in nonces_:
 * challenge stores each nonce it issues, and a Digest answer is accepted only if it names a stored
 * one. A Digest client therefore needs a challenge from the same object first, whereas Basic keeps
 * no state.
 */
#include "camera_auth.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <map>

#include "base64_stream.h"

namespace camera {

namespace {

const char kRealm[] = "camera";
// Bounds the memory spent on challenges that clients never answer.
const size_t kNoncesKept = 1024;

std::string hex(const unsigned char* bytes, size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < n; i++) {
    // The high half of the byte comes first, so 0xA7 becomes "a7".
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

std::string md5Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(text.data(), text.size(), digest, &n, EVP_md5(), nullptr);
  return hex(digest, n);
}

// The scheme matches in any letter case and must be followed by a space. The size test keeps that
// index in range and lets callers cut the scheme and space off with substr.
bool startsWithScheme(const std::string& value, const std::string& scheme) {
  return value.size() > scheme.size() && strncasecmp(value.c_str(), scheme.c_str(), scheme.size()) == 0 &&
         value[scheme.size()] == ' ';
}

// The name=value and name="value" pairs of a Digest answer; names lower-cased.
std::map<std::string, std::string> digestParams(const std::string& text) {
  // A repeated name keeps its last value. Parsing stops at a piece without "=" or at an unclosed
  // quote, and the pairs read so far are still returned.
  std::map<std::string, std::string> out;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) i++;
    size_t eq = text.find('=', i);
    if (eq == std::string::npos) break;
    std::string name = text.substr(i, eq - i);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    for (char& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    i = eq + 1;
    std::string value;
    // A quoted value runs to the next quote, so commas inside it, as in uri="/a,b", do not split
    // it; an unquoted one ends at the comma and loses trailing spaces.
    if (i < text.size() && text[i] == '"') {
      size_t end = text.find('"', i + 1);
      if (end == std::string::npos) break;
      value = text.substr(i + 1, end - i - 1);
      i = end + 1;
    } else {
      size_t end = text.find(',', i);
      value = text.substr(i, end == std::string::npos ? std::string::npos : end - i);
      while (!value.empty() && value.back() == ' ') value.pop_back();
      i = end == std::string::npos ? text.size() : end;
    }
    out[name] = value;
  }
  return out;
}

}  // namespace

CameraAuth::CameraAuth(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

bool CameraAuth::accepts(Auth scheme, const std::string& method, const std::string& authorization) {
  switch (scheme) {
    case Auth::kNone:
      return true;
    case Auth::kBasic: {
      if (!startsWithScheme(authorization, "Basic")) return false;
      const std::string encoded = authorization.substr(6);
      testbed::Base64Stream base64;
      std::string decoded;
      if (!base64.decode(encoded.data(), encoded.size(), &decoded) || base64.held() != 0) return false;
      // Comparing the joined text avoids splitting at a colon, so a password that contains colons
      // works.
      return decoded == user_ + ":" + password_;
    }
    case Auth::kDigest:
      return acceptsDigest(method, authorization);
  }
  return false;
}

bool CameraAuth::acceptsDigest(const std::string& method, const std::string& authorization) const {
  if (!startsWithScheme(authorization, "Digest")) return false;
  std::map<std::string, std::string> p = digestParams(authorization.substr(7));
  // Indexing the map adds an empty entry for an absent name, so a missing field is compared as
  // empty text.
  if (p["username"] != user_ || p["realm"] != kRealm || !nonces_.count(p["nonce"]) || p["uri"].empty()) return false;
  // The algorithm is optional, and count must be asked before indexing, which would create the
  // entry; qop below depends on the same order.
  if (p.count("algorithm") && strcasecmp(p["algorithm"].c_str(), "MD5") != 0) return false;
  const std::string ha1 = md5Hex(user_ + ":" + kRealm + ":" + password_);
  const std::string ha2 = md5Hex(method + ":" + p["uri"]);
  std::string expected;
  // With qop the hash also covers the client's nc and cnonce, so both must be present; without it
  // the shorter form of nonce and ha2 applies.
  if (p.count("qop")) {
    if (p["qop"] != "auth" || p["nc"].empty() || p["cnonce"].empty()) return false;
    expected = md5Hex(ha1 + ":" + p["nonce"] + ":" + p["nc"] + ":" + p["cnonce"] + ":auth:" + ha2);
  } else {
    expected = md5Hex(ha1 + ":" + p["nonce"] + ":" + ha2);
  }
  // The hex digits may come in either case; an absent response is empty and cannot equal the 32
  // digits.
  return strcasecmp(expected.c_str(), p["response"].c_str()) == 0;
}

std::string CameraAuth::challenge(Auth scheme) {
  // Schemes other than Basic get a Digest challenge.
  if (scheme == Auth::kBasic) return std::string("Basic realm=\"") + kRealm + "\"";
  unsigned char bytes[16];
  RAND_bytes(bytes, sizeof bytes);
  std::string nonce = hex(bytes, sizeof bytes);
  // Room is made before the insert. A client still using the dropped nonce is refused and has to
  // answer a new challenge.
  if (nonces_.size() >= kNoncesKept) nonces_.erase(nonces_.begin());
  nonces_.insert(nonce);
  return std::string("Digest realm=\"") + kRealm + "\", qop=\"auth\", algorithm=MD5, nonce=\"" + nonce +
         "\", opaque=\"" + md5Hex(kRealm) + "\"";
}

}  // namespace camera
