/*
 * Computes a SHA-256 digest of bytes that arrive in pieces, using OpenSSL. The constructor starts
 * the digest, add feeds it, and hex may be asked at any point without ending the stream. How the
 * bytes are split between calls does not change the result.
 */
#include "platform/media/MediaDigest.h"

#include <openssl/evp.h>

#include <cstdio>

namespace platform {

struct MediaDigest::State {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  ~State() { EVP_MD_CTX_free(ctx); }
};

MediaDigest::MediaDigest() : state_(std::make_unique<State>()) { EVP_DigestInit_ex(state_->ctx, EVP_sha256(), nullptr); }

MediaDigest::~MediaDigest() = default;

void MediaDigest::add(const char* bytes, std::size_t size) { EVP_DigestUpdate(state_->ctx, bytes, size); }

std::string MediaDigest::hex() const {
  // A copy finishes, so the stream goes on.
  EVP_MD_CTX* copy = EVP_MD_CTX_new();
  EVP_MD_CTX_copy_ex(copy, state_->ctx);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(copy, digest, &length);
  EVP_MD_CTX_free(copy);
  std::string out;
  // Two digits and the terminator. The zero padding keeps a byte of 10 as "0a", so 32 digest bytes
  // give 64 characters.
  char two[3];
  for (unsigned int i = 0; i < length; ++i) {
    std::snprintf(two, sizeof two, "%02x", digest[i]);
    out += two;
  }
  return out;
}

}  // namespace platform
