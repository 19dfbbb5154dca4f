/*
 * Runs the openssl command line to make a one-day localhost certificate and its key, and turns a
 * failed run into an error text.
 */
#include "support/self_signed_cert.h"

#include "support/peer_process.h"

namespace testsupport {

bool makeSelfSignedCert(const std::string& dir, SelfSignedCert* out, std::string* error) {
  // Both paths are set before the command runs, so they are filled in even on failure.
  out->certPath = dir + "/cert.pem";
  out->keyPath = dir + "/key.pem";
  std::string logPath = dir + "/openssl-req.log";
  int rc = runCommand({"openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                       "/CN=localhost", "-days", "1", "-keyout", out->keyPath, "-out",
                       out->certPath},
                      logPath);
  if (rc != 0 && error) *error = "openssl req failed: " + readFile(logPath);
  return rc == 0;
}

}  // namespace testsupport
