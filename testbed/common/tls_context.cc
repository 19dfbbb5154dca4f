/*
 * Builds OpenSSL server contexts around P-256 keys and certificates generated on the spot. One
 * path signs the certificate with its own key; the other first issues a CA, then a server
 * certificate signed by it, and hands back the CA certificate as PEM. A failure carries forward as
 * null or false to the end of the function, where the error is reported and what was made is
 * freed.
 */
#include "tls_context.h"

#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

namespace testbed {

namespace {

X509* selfSigned(EVP_PKEY* key) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  // Version 2 means X.509 v3, as the field counts from zero. Starting an hour in the past
  // tolerates a client clock that is a little behind.
  bool ok = X509_set_version(cert, 2) == 1 &&
            ASN1_INTEGER_set(X509_get_serialNumber(cert), 1) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 365) != nullptr &&
            X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                        reinterpret_cast<const unsigned char*>("localhost"), -1,
                                        -1, 0) == 1;
  // The signature covers the other fields, so it comes last; X509_sign() returns its length, not
  // 1.
  ok = ok && X509_set_issuer_name(cert, name) == 1 && X509_sign(cert, key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

bool addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  const bool ok = ext && X509_add_ext(cert, ext, -1) == 1;
  // X509_add_ext() stores a copy, so ext is freed whether or not it was added.
  X509_EXTENSION_free(ext);
  return ok;
}

// A certificate for `key` named `commonName`, signed by `issuerKey` under
// `issuer` (itself when null).
X509* issue(EVP_PKEY* key, const char* commonName, long serial, X509* issuer, EVP_PKEY* issuerKey, bool ca) {
  X509* cert = X509_new();
  if (!cert) return nullptr;
  bool ok = X509_set_version(cert, 2) == 1 && ASN1_INTEGER_set(X509_get_serialNumber(cert), serial) == 1 &&
            X509_gmtime_adj(X509_getm_notBefore(cert), -3600) != nullptr &&
            X509_gmtime_adj(X509_getm_notAfter(cert), 3600L * 24 * 30) != nullptr &&
            X509_set_pubkey(cert, key) == 1;
  X509_NAME* name = X509_get_subject_name(cert);
  ok = ok && X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(commonName),
                                        -1, -1, 0) == 1;
  // Without an issuer the certificate names itself, which works because its subject is already
  // set.
  X509* signer = issuer ? issuer : cert;
  ok = ok && X509_set_issuer_name(cert, X509_get_subject_name(signer)) == 1;
  if (ca) {
    // The key identifier is a hash of the public key set above. A server certificate's authority
    // identifier is taken from it, so the CA must be issued first.
    ok = ok && addExtension(cert, signer, NID_basic_constraints, "critical,CA:TRUE") &&
         addExtension(cert, signer, NID_key_usage, "critical,keyCertSign,cRLSign") &&
         addExtension(cert, signer, NID_subject_key_identifier, "hash");
  } else {
    ok = ok && addExtension(cert, signer, NID_basic_constraints, "critical,CA:FALSE") &&
         addExtension(cert, signer, NID_ext_key_usage, "serverAuth") &&
         addExtension(cert, signer, NID_subject_alt_name, "DNS:localhost,IP:127.0.0.1") &&
         addExtension(cert, signer, NID_authority_key_identifier, "keyid:always");
  }
  ok = ok && X509_sign(cert, issuerKey ? issuerKey : key, EVP_sha256()) > 0;
  if (!ok) {
    X509_free(cert);
    return nullptr;
  }
  return cert;
}

std::string pemOf(X509* cert) {
  BIO* out = BIO_new(BIO_s_mem());
  std::string text;
  if (out && PEM_write_bio_X509(out, cert) == 1) {
    char* data = nullptr;
    const long n = BIO_get_mem_data(out, &data);
    // data points into the BIO, so the text is copied out before the BIO is freed.
    text.assign(data, static_cast<std::size_t>(n));
  }
  BIO_free(out);
  return text;
}

// Takes the oldest error from this thread's OpenSSL queue and removes it there.
std::string lastError() {
  char text[256];
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  return std::string("TLS context: ") + text;
}

}  // namespace

SSL_CTX* makeCaSignedServerContext(std::string* caPem, std::string* error) {
  EVP_PKEY* caKey = EVP_EC_gen("P-256");
  EVP_PKEY* key = EVP_EC_gen("P-256");
  // The CA is its own issuer, with serial 1; the server certificate takes 2, since serials must
  // differ under one issuer.
  X509* ca = caKey ? issue(caKey, "testbed service CA", 1, nullptr, nullptr, true) : nullptr;
  X509* cert = ca && key ? issue(key, "localhost", 2, ca, caKey, false) : nullptr;
  SSL_CTX* ctx = cert ? SSL_CTX_new(TLS_server_method()) : nullptr;
  const bool ok = ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  if (ok) {
    *caPem = pemOf(ca);
  } else {
    *error = lastError();
    if (ctx) SSL_CTX_free(ctx);
    ctx = nullptr;
  }
  // The context holds its own references to the server certificate and key. The CA key has no
  // other owner and is gone after these calls.
  X509_free(cert);
  X509_free(ca);
  EVP_PKEY_free(key);
  EVP_PKEY_free(caKey);
  return ctx;
}

SSL_CTX* makeSelfSignedServerContext(std::string* error) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* cert = key ? selfSigned(key) : nullptr;
  SSL_CTX* ctx = cert ? SSL_CTX_new(TLS_server_method()) : nullptr;
  bool ok = ctx && SSL_CTX_use_certificate(ctx, cert) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  if (!ok) {
    char text[256];
    ERR_error_string_n(ERR_get_error(), text, sizeof text);
    *error = std::string("TLS context: ") + text;
    if (ctx) SSL_CTX_free(ctx);
    ctx = nullptr;
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return ctx;
}

}  // namespace testbed
