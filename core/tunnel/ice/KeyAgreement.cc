#include "core/tunnel/ice/KeyAgreement.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

bool curve25519_scalarmult(std::uint8_t output[32], const std::uint8_t scalar[32],
                           const std::uint8_t point[32]) {
  EVP_PKEY* own = EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, scalar, 32);
  if (own == nullptr) {
    OPENSSL_cleanse(output, 32);
    ERR_clear_error();
    return false;
  }
  const bool ok = x25519_agree(output, own, point);
  EVP_PKEY_free(own);
  return ok;
}

bool x25519_agree(std::uint8_t output[32], EVP_PKEY* own, const std::uint8_t point[32]) {
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, point, 32);
  EVP_PKEY_CTX* ctx = peer == nullptr ? nullptr : EVP_PKEY_CTX_new(own, nullptr);
  std::size_t length = 32;
  // OpenSSL refuses an all-zero secret itself; any point is a valid X25519
  // public key, so the peer check adds nothing.
  const bool ok = ctx != nullptr && EVP_PKEY_derive_init(ctx) == 1 &&
                  EVP_PKEY_derive_set_peer_ex(ctx, peer, 0) == 1 &&
                  EVP_PKEY_derive(ctx, output, &length) == 1 && length == 32;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  if (!ok) {
    OPENSSL_cleanse(output, 32);
    // A refusal must not linger in the thread's queue for the TLS calls.
    ERR_clear_error();
  }
  return ok;
}
