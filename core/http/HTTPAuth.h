// HTTPAuth: the authentication of one request towards a server (or a
// proxy). It reads the challenge of an answer, says whether a retry with
// credentials is wanted and produces the Authorization value for it.
//
// Supported: Digest (MD5 and MD5-sess; qop "auth" preferred, "auth-int"
// only when it is the one offered, hashed over the real body; the legacy
// form without qop) and Basic. Digest wins whenever a usable Digest
// challenge is offered, so a password is never sent in clear if it need not
// be. NTLM and unknown schemes are recognised and given up on: no header,
// no retry.
//
// Errors are values: getAuthorization answers an empty text and getError()
// says why (for example a ':' in a Basic user name).
#ifndef CORE_HTTP_HTTPAUTH_H_
#define CORE_HTTP_HTTPAUTH_H_

#include <map>
#include <memory>
#include <string>

#include "core/http/HTTPProxyDef.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPResponse.h"

class HTTPAuth {
 public:
  HTTPAuth();
  // Towards the server of the request: its user, password, method and path
  // (an empty pointer gives an object without credentials).
  explicit HTTPAuth(std::shared_ptr<const HTTPRequest> request);
  // Towards a proxy: the proxy's credentials; for https the CONNECT request
  // to host:port.
  HTTPAuth(std::shared_ptr<const HTTPRequest> request, const HTTPProxyDef& proxy);

  // Copies keep the credentials, target and challenge but start afresh:
  // nonce count 0, not required, marks cleared.
  HTTPAuth(const HTTPAuth& other);
  HTTPAuth& operator=(const HTTPAuth& other);

  // Points the authentication at the next request on the same connection.
  // With the same credentials an answered challenge stays in force, so the
  // request carries its Authorization at once (Digest with the next nonce
  // count); other credentials start afresh. The marks are cleared.
  void retarget(std::shared_ptr<const HTTPRequest> request);

  // Reads the status and the challenges of an answer: required on 401 or
  // 403 (407 for a proxy) with a supported scheme.
  void parseChallenge(const HTTPResponse& response);

  bool isRequired() const { return required_; }
  bool hasGivenUp() const { return givenUp_; }
  // "Basic", "Digest", "NTLM" or "None"; empty before the first challenge.
  const std::string& getScheme() const { return scheme_; }

  // The Authorization value, empty when nothing is to be sent or when it
  // cannot be made (getError() then tells). Each Digest value uses the next
  // nonce count.
  std::string getAuthorization();
  const std::string& getError() const { return error_; }

  // Marks kept for the transport: the request was retried after a
  // challenge; the credentials were written into it.
  bool isRetried() const { return retried_; }
  void setRetried() { retried_ = true; }
  bool isCredentialsSent() const { return credentialsSent_; }
  void setCredentialsSent() { credentialsSent_ = true; }

  // Makes the next Digest values use this client nonce instead of a random
  // one (deterministic tests).
  void setClientNonceForTesting(const std::string& cnonce) { fixedCnonce_ = cnonce; }

 private:
  std::string basicValue();
  std::string digestValue();
  std::string clientNonce();

  std::shared_ptr<const HTTPRequest> request_;  // for the body of auth-int
  std::string user_;
  std::string password_;
  std::string uri_;
  std::string method_;
  std::string scheme_;
  int nonceCount_;
  bool required_;
  bool retried_;
  bool credentialsSent_;
  bool proxy_;
  bool givenUp_;
  std::map<std::string, std::string> params_;  // of the chosen Digest challenge
  std::string fixedCnonce_;
  std::string error_;
};

#endif  // CORE_HTTP_HTTPAUTH_H_
