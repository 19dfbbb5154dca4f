#pragma once

#include <string>

typedef struct ssl_st SSL;

namespace platform {

// The TLS side of URL loading, one context for the process: TLS 1.2 or
// later, the server's chain verified against the system's trust store, its
// certificate checked against the host asked for (a name, or an address
// literal), that host sent as SNI.
//
// Invariants:
// - Verification is never turned off. The only way to trust more is
//   addTrustAnchors, which extends the anchors (a test's or a simulated
//   service's own CA) and never replaces the system's.
// - Any thread; anchors added apply to handshakes begun afterwards.
class TlsClientContext {
 public:
  // Trusts the CA certificates of a PEM file as well; false (with the
  // reason) when it cannot be read or holds none.
  static bool addTrustAnchors(const std::string& pemPath, std::string* error = nullptr);

  // A client session for `host`, ready to connect; null when OpenSSL
  // cannot make one. The caller owns it.
  static SSL* newSession(const std::string& host);

  // OpenSSL's reason for a handshake that failed on `ssl` (verification or
  // protocol); empty when it recorded none.
  static std::string failureText(SSL* ssl, unsigned long queuedError);
  // Whether a handshake on `ssl` failed in checking the server's certificate.
  static bool certificateRefused(SSL* ssl);
};

}  // namespace platform
