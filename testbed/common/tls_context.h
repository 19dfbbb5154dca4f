// The server-side TLS context of a testbed program, its keys and
// certificates made in memory at start: self-signed for CN=localhost, for
// the gateways and the relay, whose clients do not verify; or signed by a CA
// of the program's own whose certificate a verifying client is given to
// trust. That CA's key stays in memory and goes with the call.
#ifndef TESTBED_COMMON_TLS_CONTEXT_H_
#define TESTBED_COMMON_TLS_CONTEXT_H_

#include <openssl/ssl.h>

#include <string>

namespace testbed {

// A new server context with a fresh certificate; nullptr (and *error) when
// OpenSSL fails. The caller frees it with SSL_CTX_free.
SSL_CTX* makeSelfSignedServerContext(std::string* error);

// A new server context whose certificate names localhost and 127.0.0.1,
// signed by a fresh CA; *caPem gets the CA's certificate (PEM). nullptr
// (and *error) when OpenSSL fails; the caller frees it with SSL_CTX_free.
SSL_CTX* makeCaSignedServerContext(std::string* caPem, std::string* error);

}  // namespace testbed

#endif  // TESTBED_COMMON_TLS_CONTEXT_H_
