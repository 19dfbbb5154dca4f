#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform {

// One Basic or Digest challenge of a WWW-Authenticate header, and the
// Authorization value that answers it with a user and password.
struct HttpChallenge {
  std::string scheme;                         // "Basic" or "Digest"
  std::map<std::string, std::string> params;  // names in lower case

  std::string realm() const;

  // The challenge to answer among the header values: Digest (MD5 or
  // MD5-sess, qop "auth" or none) before Basic; none when no usable one.
  static std::optional<HttpChallenge> choose(const std::vector<std::string>& headerValues);

  // The Authorization value for `method` and `uri` (the request target).
  // For Digest, `nonceCount` counts the answers sent to this nonce (1 for
  // the first) and `clientNonce` is fresh for each answer (codec's
  // makeClientNonce).
  std::string authorization(const std::string& user, const std::string& password, const std::string& method,
                            const std::string& uri, unsigned nonceCount, const std::string& clientNonce) const;
};

}  // namespace platform
