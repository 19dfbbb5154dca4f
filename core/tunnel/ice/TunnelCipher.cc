#include "tunnel/ice/TunnelCipher.h"

#include <mbedtls/aes.h>
#include <openssl/rand.h>

#include <cstdlib>
#include <cstring>
#include <new>

#include "tunnel/ice/Curve25519.h"

struct TunnelCipher {
  std::uint8_t secretKey[32];
  std::uint8_t publicKey[32];
  std::uint8_t peerPublicKey[32];
  std::uint8_t aesKey[16];
  bool hasPeerKey;
  mbedtls_aes_context encryptContext;
  mbedtls_aes_context decryptContext;
};

namespace {

constexpr std::size_t kBlock = 16;
const std::uint8_t kBasePoint[32] = {9};

bool randomBytes(std::uint8_t* out, std::size_t length) {
  return RAND_bytes(out, static_cast<int>(length)) == 1;
}

std::uint8_t* encryptRecord(TunnelCipher* context, const std::uint8_t* input, std::size_t length,
                            std::uint8_t* output) {
  std::uint8_t iv[kBlock];
  if (!randomBytes(iv, kBlock)) return nullptr;
  std::memcpy(output, iv, kBlock);
  const std::size_t full = length - length % kBlock;
  if (full > 0) {
    mbedtls_aes_crypt_cbc(&context->encryptContext, MBEDTLS_AES_ENCRYPT, full, iv, input,
                          output + kBlock);
  }
  std::uint8_t last[kBlock];
  const std::size_t rest = length % kBlock;
  if (rest > 0) std::memcpy(last, input + full, rest);
  std::memset(last + rest, static_cast<int>(kBlock - rest), kBlock - rest);
  mbedtls_aes_crypt_cbc(&context->encryptContext, MBEDTLS_AES_ENCRYPT, kBlock, iv, last,
                        output + kBlock + full);
  return output;
}

// Plaintext length, or -1 when the padding is wrong.
long checkPadding(const std::uint8_t* plain, std::size_t length) {
  const std::uint8_t pad = plain[length - 1];
  if (pad == 0 || pad > kBlock) return -1;
  std::uint8_t diff = 0;
  for (std::size_t i = length - pad; i < length; ++i) diff |= static_cast<std::uint8_t>(plain[i] ^ pad);
  return diff == 0 ? static_cast<long>(length - pad) : -1;
}

// The caller's buffer when it holds size bytes, else null; a new one when
// the caller gave none.
std::uint8_t* outputFor(std::uint8_t* given, std::size_t capacity, std::size_t size) {
  if (given == nullptr) return static_cast<std::uint8_t*>(std::malloc(size == 0 ? 1 : size));
  return capacity < size ? nullptr : given;
}

}  // namespace

TunnelCipher* tunnel_cipher_new() {
  auto* context = new (std::nothrow) TunnelCipher();
  if (context == nullptr) return nullptr;
  mbedtls_aes_init(&context->encryptContext);
  mbedtls_aes_init(&context->decryptContext);
  if (!randomBytes(context->secretKey, sizeof(context->secretKey))) {
    tunnel_cipher_free(context);
    return nullptr;
  }
  context->secretKey[0] &= 0xF8;
  context->secretKey[31] = static_cast<std::uint8_t>((context->secretKey[31] & 0x3F) | 0x40);
  curve25519_scalarmult(context->publicKey, context->secretKey, kBasePoint);
  return context;
}

void tunnel_cipher_free(TunnelCipher* context) {
  if (context == nullptr) return;
  mbedtls_aes_free(&context->encryptContext);
  mbedtls_aes_free(&context->decryptContext);
  std::memset(context->secretKey, 0, sizeof(context->secretKey));
  std::memset(context->aesKey, 0, sizeof(context->aesKey));
  delete context;
}

const std::uint8_t* tunnel_cipher_public_key(const TunnelCipher* context) {
  return context->publicKey;
}

int tunnel_cipher_set_peer_key(TunnelCipher* context, const std::uint8_t peerKey[32]) {
  std::uint8_t shared[32];
  curve25519_scalarmult(shared, context->secretKey, peerKey);
  std::uint8_t any = 0;
  for (std::uint8_t byte : shared) any |= byte;
  if (any == 0) return -1;
  std::memcpy(context->peerPublicKey, peerKey, 32);
  std::memcpy(context->aesKey, shared, sizeof(context->aesKey));
  std::memset(shared, 0, sizeof(shared));
  mbedtls_aes_setkey_enc(&context->encryptContext, context->aesKey, 128);
  mbedtls_aes_setkey_dec(&context->decryptContext, context->aesKey, 128);
  context->hasPeerKey = true;
  return 0;
}

bool tunnel_cipher_has_peer_key(const TunnelCipher* context) {
  return context != nullptr && context->hasPeerKey;
}

std::size_t tunnel_cipher_encrypted_size(std::size_t length) {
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
    if (encryptRecord(context, input, length, out) == nullptr) {
      if (output == nullptr) std::free(out);
      return nullptr;
    }
    *outLength = size;
    return out;
  }
  if (mode != TUNNEL_CIPHER_DECRYPT || length % kBlock != 0 || length < 2 * kBlock) return nullptr;
  const std::size_t size = length - kBlock;
  std::uint8_t* out = outputFor(output, capacity, size);
  if (out == nullptr) return nullptr;
  std::uint8_t iv[kBlock];
  std::memcpy(iv, input, kBlock);
  mbedtls_aes_crypt_cbc(&context->decryptContext, MBEDTLS_AES_DECRYPT, size, iv, input + kBlock, out);
  long plain = checkPadding(out, size);
  if (plain < 0) {
    if (output == nullptr) std::free(out);
    return nullptr;
  }
  *outLength = static_cast<std::size_t>(plain);
  return out;
}
