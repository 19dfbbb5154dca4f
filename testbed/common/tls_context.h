// The server-side TLS context of a testbed program: a key and a self-signed
// certificate for CN=localhost made in memory at start. Clients of the
// gateways and the relay do not verify certificates, so nothing trusts it.
#ifndef TESTBED_COMMON_TLS_CONTEXT_H_
#define TESTBED_COMMON_TLS_CONTEXT_H_

#include <openssl/ssl.h>

#include <string>

namespace testbed {

// A new server context with a fresh certificate; nullptr (and *error) when
// OpenSSL fails. The caller frees it with SSL_CTX_free.
SSL_CTX* makeSelfSignedServerContext(std::string* error);

}  // namespace testbed

#endif  // TESTBED_COMMON_TLS_CONTEXT_H_
