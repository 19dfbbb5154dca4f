// TLS peers for connection tests, on 127.0.0.1 with a fresh self-signed
// certificate:
//   kModern       openssl s_server -rev: TLS 1.2/1.3 with OpenSSL 3's
//                 defaults; every line received comes back reversed
//                 ("abc\n" -> "cba\n"). closeWithoutNotify() ends it.
//   kOldProtocol  the same, but TLS 1.0 only with every cipher allowed
//                 (ALL:@SECLEVEL=0). A client with OpenSSL 3's defaults fails
//                 its handshake ("legacy sigalg disallowed or unsupported");
//                 one that allows TLS 1.0 at security level 0 gets through.
//   kPlainText    not TLS at all (socat): answers the first byte of a
//                 ClientHello with kPlainTextAnswer, then reads until the
//                 client goes away.
// s_server serves one connection at a time; the plain-text server any number.
#ifndef TESTS_SUPPORT_OPENSSL_SERVER_H_
#define TESTS_SUPPORT_OPENSSL_SERVER_H_

#include <string>
#include <vector>

#include "support/peer_process.h"
#include "support/self_signed_cert.h"

namespace testsupport {

enum class OpenSslMode { kModern, kOldProtocol, kPlainText };

class OpenSslServer {
 public:
  static constexpr const char* kPlainTextAnswer =
      "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";

  explicit OpenSslServer(OpenSslMode mode);
  OpenSslServer(const OpenSslServer&) = delete;
  OpenSslServer& operator=(const OpenSslServer&) = delete;

  // Returns once the port accepts; false (reason in log()) otherwise.
  bool start();
  int port() const { return ports_.empty() ? -1 : ports_[0]; }
  const SelfSignedCert& cert() const { return cert_; }

  // Kills the server: its open connection ends with a plain TCP close and no
  // TLS close_notify alert. The server is gone afterwards.
  void closeWithoutNotify();

  std::string log() const { return setupError_ + process_.log(); }

 private:
  std::vector<std::string> command(const std::string& program, int port) const;

  OpenSslMode mode_;
  TempDir dir_;
  SelfSignedCert cert_;
  std::string setupError_;
  std::vector<int> ports_;
  PeerProcess process_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_OPENSSL_SERVER_H_
