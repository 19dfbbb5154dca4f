/*
 * Makes OpenSSL client sessions from one context that is built on first use and shared by the
 * process. newSession() ties each session to its host before handing it out, so the handshake
 * checks the certificate against that host. After a failed handshake, failureText() and
 * certificateRefused() read the verification result kept in the session. g_mutex covers making the
 * context, adding anchors and creating a session from it.
 */
#include "platform/TlsClientContext.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <mutex>

namespace platform {

namespace {

std::mutex g_mutex;
SSL_CTX* g_context = nullptr;  // made once, never freed: live sessions refer to it

// Under g_mutex.
SSL_CTX* contextLocked() {
  if (g_context) return g_context;
  SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
  // A failure is not remembered: g_context stays null and the next call tries again.
  if (!ctx) return nullptr;
  SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
  SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
  SSL_CTX_set_default_verify_paths(ctx);
  g_context = ctx;
  return g_context;
}

bool isAddressLiteral(const std::string& host) {
  // Sized for IPv6, 16 bytes, which also holds the 4 of IPv4. Brackets are not accepted: "::1" is
  // an address, "[::1]" is not.
  unsigned char address[sizeof(in6_addr)];
  return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

bool TlsClientContext::addTrustAnchors(const std::string& pemPath, std::string* error) {
  std::lock_guard<std::mutex> lock(g_mutex);
  SSL_CTX* ctx = contextLocked();
  if (!ctx) {
    if (error) *error = "no TLS context";
    return false;
  }
  // Errors left on this thread's queue by earlier calls would otherwise be reported as the reason
  // for this one.
  ERR_clear_error();
  if (SSL_CTX_load_verify_locations(ctx, pemPath.c_str(), nullptr) != 1) {
    if (error) {
      char text[256];
      ERR_error_string_n(ERR_peek_last_error(), text, sizeof text);
      *error = "cannot trust " + pemPath + ": " + text;
    }
    ERR_clear_error();
    return false;
  }
  return true;
}

SSL* TlsClientContext::newSession(const std::string& host) {
  SSL* ssl = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    SSL_CTX* ctx = contextLocked();
    if (ctx) ssl = SSL_new(ctx);
  }
  if (!ssl) return nullptr;
  bool named = false;
  if (isAddressLiteral(host)) {
    // An address is checked against the certificate's IP entries; SNI
    // carries names only.
    named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
  } else {
    // The first call sets the name the certificate must carry, the second the name sent to the
    // server; both must succeed.
    named = SSL_set1_host(ssl, host.c_str()) == 1 && SSL_set_tlsext_host_name(ssl, host.c_str()) == 1;
  }
  if (!named) {
    // Without a recorded host the session would accept a valid certificate of some other host, so
    // it is not handed out.
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

std::string TlsClientContext::failureText(SSL* ssl, unsigned long queuedError) {
  if (ssl) {
    // Asked before the queued error, which for a refused certificate says only that verification
    // failed, not why.
    const long verified = SSL_get_verify_result(ssl);
    if (verified != X509_V_OK) return X509_verify_cert_error_string(verified);
  }
  if (queuedError) {
    char text[256];
    ERR_error_string_n(queuedError, text, sizeof text);
    return text;
  }
  return {};
}

bool TlsClientContext::certificateRefused(SSL* ssl) { return ssl && SSL_get_verify_result(ssl) != X509_V_OK; }

}  // namespace platform
