// The camera's viewer account: Basic, or Digest with qop "auth" and MD5
// (RFC 2617). Nonces are the camera's own: a Digest answer counts only with
// a nonce it issued, so a client must have read a challenge first.
#ifndef TESTBED_CAMERA_CAMERA_AUTH_H_
#define TESTBED_CAMERA_CAMERA_AUTH_H_

#include <set>
#include <string>

#include "camera_knobs.h"

namespace camera {

class CameraAuth {
 public:
  CameraAuth(std::string user, std::string password);

  // Whether the request's Authorization value (found: whether it had one)
  // passes the scheme; kNone passes everything.
  bool accepts(Auth scheme, const std::string& method, const std::string& authorization);
  // The WWW-Authenticate value of a 401; Digest issues a fresh nonce.
  std::string challenge(Auth scheme);

 private:
  bool acceptsDigest(const std::string& method, const std::string& authorization) const;

  std::string user_;
  std::string password_;
  std::set<std::string> nonces_;
};

}  // namespace camera

#endif  // TESTBED_CAMERA_CAMERA_AUTH_H_
