/*
 * Creates an X25519 key pair, agrees on a secret with the peer's public key, and seals or opens
 * records under the key taken from that secret. The order of calls is fixed: tunnel_cipher_new,
 * then tunnel_cipher_set_peer_key, then tunnel_cipher_crypt, which returns null until hasPeerKey
 * is set. Both directions go through the same records object, and sealing takes a new IV from ivs
 * for each record.
 */
#include "core/tunnel/ice/TunnelCipher.h"

#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstdlib>
#include <new>

#include "core/tunnel/ice/CbcRecord.h"
#include "core/tunnel/ice/KeyAgreement.h"
#include "core/tunnel/ice/RandomBuffer.h"

struct TunnelCipher {
  EVP_PKEY* secretKey = nullptr;
  std::uint8_t publicKey[32] = {};
  bool hasPeerKey = false;
  CbcRecord records;
  RandomBuffer ivs;
};

namespace {

constexpr std::size_t kBlock = CbcRecord::kBlock;

// The caller's buffer when it holds size bytes, else null; a new one when
// the caller gave none.
std::uint8_t* outputFor(std::uint8_t* given, std::size_t capacity, std::size_t size) {
  // One byte is requested for size 0, because malloc(0) may return null and null means failure
  // here.
  if (given == nullptr) return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  return capacity < size ? nullptr : given;
}

}  // namespace

TunnelCipher* tunnel_cipher_new() {
  auto* context = new (std::nothrow) TunnelCipher();
  if (context == nullptr) return nullptr;
  std::size_t length = sizeof(context->publicKey);
  context->secretKey = EVP_PKEY_Q_keygen(nullptr, nullptr, "X25519");
  // Whichever step failed, tunnel_cipher_free can clean up: secretKey is a key or null, and
  // EVP_PKEY_free accepts null.
  if (!context->records.valid() || context->secretKey == nullptr ||
      EVP_PKEY_get_raw_public_key(context->secretKey, context->publicKey, &length) != 1) {
    ERR_clear_error();
    tunnel_cipher_free(context);
    return nullptr;
  }
  return context;
}

void tunnel_cipher_free(TunnelCipher* context) {
  if (context == nullptr) return;
  EVP_PKEY_free(context->secretKey);
  delete context;
}

const std::uint8_t* tunnel_cipher_public_key(const TunnelCipher* context) {
  return context->publicKey;
}

int tunnel_cipher_set_peer_key(TunnelCipher* context, const std::uint8_t peerKey[32]) {
  std::uint8_t shared[32];
  if (!x25519_agree(shared, context->secretKey, peerKey)) return -1;
  const bool keyed = context->records.setKey(shared);
  // The secret is wiped before the result is tested, so it is erased whether or not setKey
  // succeeded.
  OPENSSL_cleanse(shared, sizeof(shared));
  if (!keyed) return -1;
  context->hasPeerKey = true;
  return 0;
}

bool tunnel_cipher_has_peer_key(const TunnelCipher* context) {
  return context != nullptr && context->hasPeerKey;
}

std::size_t tunnel_cipher_encrypted_size(std::size_t length) {
  // The IV block plus the padded text: 0 and 15 bytes give 32, while 16 gives 48 because a full
  // block of padding is added.
  return (length + 2 * kBlock) / kBlock * kBlock;
}

std::uint8_t* tunnel_cipher_crypt(TunnelCipher* context, int mode, const std::uint8_t* input,
                                  std::size_t length, std::uint8_t* output, std::size_t capacity,
                                  std::size_t* outLength) {
  *outLength = 0;
  if (!tunnel_cipher_has_peer_key(context) || (input == nullptr && length > 0)) return nullptr;
  if (mode == TUNNEL_CIPHER_ENCRYPT) {
    const std::size_t size = tunnel_cipher_encrypted_size(length);
    if (size < length) return nullptr;  // overflow
    std::uint8_t* out = outputFor(output, capacity, size);
    if (out == nullptr) return nullptr;
    std::uint8_t iv[kBlock];
    if (!context->ivs.take(iv, kBlock) || !context->records.seal(iv, input, length, out)) {
      if (output == nullptr) std::free(out);
      return nullptr;
    }
    *outLength = size;
    return out;
  }
  if (mode != TUNNEL_CIPHER_DECRYPT || length % kBlock != 0 || length < 2 * kBlock) return nullptr;
  // The ciphertext without its IV. The buffer must hold all of it although the text is shorter: a
  // 48-byte record needs 32 bytes of room for 16 to 31 bytes of text.
  const std::size_t size = length - kBlock;
  std::uint8_t* out = outputFor(output, capacity, size);
  if (out == nullptr) return nullptr;
  long plain = context->records.open(input, length, out);
  if (plain < 0) {
    if (output == nullptr) std::free(out);
    return nullptr;
  }
  *outLength = static_cast<std::size_t>(plain);
  return out;
}
