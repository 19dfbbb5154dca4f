// A throw-away RSA key and self-signed certificate for CN=localhost, made by
// the openssl command line for TLS peers (nginx, openssl s_server). Clients
// under test do not verify certificates, so nothing needs to trust it.
#ifndef TESTS_SUPPORT_SELF_SIGNED_CERT_H_
#define TESTS_SUPPORT_SELF_SIGNED_CERT_H_

#include <string>

namespace testsupport {

struct SelfSignedCert {
  std::string certPath;  // PEM certificate
  std::string keyPath;   // PEM private key, unencrypted
};

// Writes cert.pem and key.pem into dir. False when openssl fails; its output
// is then in dir/openssl-req.log, which *error receives when given.
bool makeSelfSignedCert(const std::string& dir, SelfSignedCert* out, std::string* error = nullptr);

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SELF_SIGNED_CERT_H_
