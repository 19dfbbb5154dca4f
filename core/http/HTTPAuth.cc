/*
 * Answers an authentication challenge from a server or a proxy. parseChallenge picks one scheme
 * from the response's headers, Digest before Basic before NTLM, and keeps the digest parameters;
 * getAuthorization then builds the header value from them, the credentials, and the method and URI
 * taken from the request at construction. The two are joined by required_, without which no value
 * is made, so the response has to be parsed first. nonceCount_ grows with each digest answer and
 * must go on counting while the same nonce is in use.
 */
#include "core/http/HTTPAuth.h"

#include <vector>

#include "codec/Base64.h"
#include "codec/DigestAnswer.h"
#include "core/http/HTTPChallenge.h"
#include "core/http/HTTPText.h"

namespace {

// These strings end up in a header value, where a CR or LF could end the header early. Reading
// them as unsigned char keeps bytes from 0x80 up, as in UTF-8, from comparing as negative and
// being refused.
bool hasControl(const std::string& s) {
  for (unsigned char c : s) {
    if (c < 0x20 || c == 0x7f) return true;
  }
  return false;
}

bool offers(const std::vector<std::string>& options, const std::string& option) {
  for (const std::string& o : options) {
    if (httptext::equalsIgnoreCase(o, option)) return true;
  }
  return false;
}

// The qop to answer with: "auth" when offered, else "auth-int"; empty for
// the legacy form without qop; "?" when nothing offered is supported.
std::string chooseQop(const std::map<std::string, std::string>& params) {
  auto it = params.find("qop");
  if (it == params.end()) return std::string();
  std::vector<std::string> options = httptext::splitList(it->second);
  if (offers(options, "auth")) return "auth";
  if (offers(options, "auth-int")) return "auth-int";
  return "?";
}

bool usableDigest(const HTTPChallenge& c) {
  if (!httptext::equalsIgnoreCase(c.scheme, "Digest")) return false;
  auto nonce = c.params.find("nonce");
  if (nonce == c.params.end() || nonce->second.empty()) return false;
  // A challenge without an algorithm is accepted, since Digest then means MD5.
  auto algorithm = c.params.find("algorithm");
  if (algorithm != c.params.end() && !httptext::equalsIgnoreCase(algorithm->second, "MD5") &&
      !httptext::equalsIgnoreCase(algorithm->second, "MD5-sess")) {
    return false;
  }
  std::string qop = chooseQop(c.params);
  // MD5-sess mixes in the client nonce, which only the qop forms send.
  if (qop.empty() && algorithm != c.params.end() && httptext::equalsIgnoreCase(algorithm->second, "MD5-sess")) {
    return false;
  }
  return qop != "?";
}

std::string param(const std::map<std::string, std::string>& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? std::string() : it->second;
}

}  // namespace

HTTPAuth::HTTPAuth()
    : nonceCount_(0),
      required_(false),
      retried_(false),
      credentialsSent_(false),
      proxy_(false),
      givenUp_(false) {}

HTTPAuth::HTTPAuth(std::shared_ptr<const HTTPRequest> request) : HTTPAuth() {
  request_ = std::move(request);
  if (!request_) return;
  user_ = request_->getUser();
  password_ = request_->getPassword();
  uri_ = request_->getPath();
  method_ = request_->getMethod();
}

// Credentials come from the proxy definition. An https request reaches the proxy as CONNECT to
// host:port, so a digest must cover that method and target, not the request's own path.
HTTPAuth::HTTPAuth(std::shared_ptr<const HTTPRequest> request, const HTTPProxyDef& proxy) : HTTPAuth() {
  request_ = std::move(request);
  proxy_ = true;
  user_ = proxy.user;
  password_ = proxy.password;
  if (!request_) return;
  if (request_->isHttps()) {
    uri_ = request_->getHost() + ":" + request_->getPort();
    method_ = "CONNECT";
  } else {
    uri_ = request_->getPath();
    method_ = request_->getMethod();
  }
}

HTTPAuth::HTTPAuth(const HTTPAuth& other) : HTTPAuth() { *this = other; }

// Copies the credentials, target and challenge but not the progress: the copy starts with nonce
// count 0, required_ false and no error, so it gives no authorization until a response asks for
// one.
HTTPAuth& HTTPAuth::operator=(const HTTPAuth& other) {
  request_ = other.request_;
  user_ = other.user_;
  password_ = other.password_;
  uri_ = other.uri_;
  method_ = other.method_;
  scheme_ = other.scheme_;
  proxy_ = other.proxy_;
  params_ = other.params_;
  fixedCnonce_ = other.fixedCnonce_;
  nonceCount_ = 0;
  required_ = false;
  retried_ = false;
  credentialsSent_ = false;
  givenUp_ = false;
  error_.clear();
  return *this;
}

// Moves to another request. When this is not a proxy's answerer and user and password are
// unchanged, the known challenge is carried over, so the new request can be authorised without
// being refused first; otherwise the challenge is dropped.
void HTTPAuth::retarget(std::shared_ptr<const HTTPRequest> request) {
  HTTPAuth next(request);
  if (request && !proxy_ && next.user_ == user_ && next.password_ == password_) {
    next.scheme_ = scheme_;
    next.params_ = params_;
    next.nonceCount_ = nonceCount_;
    next.required_ = required_;
    next.fixedCnonce_ = fixedCnonce_;
  }
  *this = next;  // resets what assignment resets
  // After 3 answers the next must go out as 4, since a server may refuse a count it has already
  // seen with the nonce.
  nonceCount_ = next.nonceCount_;
  required_ = next.required_;
}

void HTTPAuth::parseChallenge(const HTTPResponse& response) {
  const std::string status = response.getStatus();
  required_ = proxy_ ? status == "407" : (status == "401" || status == "403");

  std::vector<HTTPChallenge> challenges;
  // The header may occur several times, and one value may list several challenges. They are
  // gathered before the next loop because digest points into the vector, and growth would leave it
  // dangling.
  for (const std::string& value : response.getHeaderValues(proxy_ ? "proxy-authenticate" : "www-authenticate")) {
    std::vector<HTTPChallenge> more = parseChallenges(value);
    challenges.insert(challenges.end(), more.begin(), more.end());
  }
  const HTTPChallenge* digest = nullptr;
  bool basic = false;
  bool ntlm = false;
  for (const HTTPChallenge& c : challenges) {
    if (!digest && usableDigest(c)) digest = &c;
    basic = basic || httptext::equalsIgnoreCase(c.scheme, "Basic");
    ntlm = ntlm || httptext::equalsIgnoreCase(c.scheme, "NTLM");
  }
  params_.clear();
  if (digest) {
    scheme_ = "Digest";
    params_ = digest->params;
  } else if (basic) {
    scheme_ = "Basic";
  } else if (ntlm) {
    scheme_ = "NTLM";
  } else {
    scheme_ = "None";
  }
  // NTLM needs a connection-bound handshake this client does not make: a
  // retry could only fail again.
  if ((scheme_ == "None" || scheme_ == "NTLM") && required_) {
    required_ = false;
    givenUp_ = true;
  }
}

// An empty result means either that there is nothing to send or that building failed; error_ tells
// the second case. Each digest value uses up one nonce count, so call this once per request sent.
std::string HTTPAuth::getAuthorization() {
  error_.clear();
  if (!required_) return std::string();
  if (scheme_ == "Basic") return basicValue();
  if (scheme_ == "Digest") return digestValue();
  return std::string();
}

std::string HTTPAuth::basicValue() {
  // A ':' in the user name would move the split between user and password.
  if (user_.find(':') != std::string::npos) {
    error_ = "username contains illegal chars";
    return std::string();
  }
  std::string credentials = user_ + ":" + password_;
  return "Basic " + encodeBase64(reinterpret_cast<const unsigned char*>(credentials.data()), credentials.size());
}

std::string HTTPAuth::digestValue() {
  if (hasControl(user_)) {
    error_ = "username contains illegal chars";
    return std::string();
  }
  const std::string realm = param(params_, "realm");
  const std::string nonce = param(params_, "nonce");
  const std::string algorithm = param(params_, "algorithm");
  if (hasControl(realm) || hasControl(nonce) || hasControl(algorithm) || hasControl(param(params_, "opaque"))) {
    error_ = "invalid authentication challenge";
    return std::string();
  }
  const std::string cnonce = clientNonce();
  if (cnonce.empty()) {
    error_ = "cannot make a client nonce";
    return std::string();
  }
  DigestAnswer answer;
  answer.user = user_;
  answer.password = password_;
  answer.realm = realm;
  answer.nonce = nonce;
  answer.algorithm = algorithm;
  if (params_.count("opaque")) answer.opaque = param(params_, "opaque");
  answer.qop = chooseQop(params_);
  // Raised only after the checks above, so a failed attempt leaves no gap; the first answer
  // carries 1.
  answer.nonceCount = static_cast<unsigned>(++nonceCount_);
  answer.clientNonce = cnonce;
  answer.method = method_;
  answer.uri = uri_;
  // auth-int also hashes the body; a CONNECT goes out ahead of the request and does not carry its
  // body.
  if (answer.qop == "auth-int" && request_ && method_ != "CONNECT") answer.body = request_->getBody();
  return digestAuthorization(answer);
}

std::string HTTPAuth::clientNonce() {
  if (!fixedCnonce_.empty()) return fixedCnonce_;
  return makeClientNonce();
}
