#include "core/tunnel/ice/CbcRecord.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace {

// Plaintext length, or -1 when the padding is wrong.
long checkPadding(const std::uint8_t* plain, std::size_t length) {
  const std::uint8_t pad = plain[length - 1];
  if (pad == 0 || pad > CbcRecord::kBlock) return -1;
  std::uint8_t diff = 0;
  for (std::size_t i = length - pad; i < length; ++i) diff |= static_cast<std::uint8_t>(plain[i] ^ pad);
  return diff == 0 ? static_cast<long>(length - pad) : -1;
}

bool failed() {
  ERR_clear_error();
  return false;
}

}  // namespace

CbcRecord::CbcRecord() : encrypt_(EVP_CIPHER_CTX_new()), decrypt_(EVP_CIPHER_CTX_new()) {}

CbcRecord::~CbcRecord() {
  EVP_CIPHER_CTX_free(encrypt_);
  EVP_CIPHER_CTX_free(decrypt_);
}

bool CbcRecord::setKey(const std::uint8_t key[16]) {
  // The opening side checks the padding itself: OpenSSL would queue an
  // error for every forged record. It deciphers the blocks alone and does
  // the chaining (open): a context set to each record's IV costs about as
  // much as the record's AES.
  if (!valid() || EVP_EncryptInit_ex(encrypt_, EVP_aes_128_cbc(), nullptr, key, nullptr) != 1 ||
      EVP_DecryptInit_ex(decrypt_, EVP_aes_128_ecb(), nullptr, key, nullptr) != 1 ||
      EVP_CIPHER_CTX_set_padding(decrypt_, 0) != 1) {
    return failed();
  }
  return true;
}

bool CbcRecord::seal(const std::uint8_t iv[16], const std::uint8_t* input, std::size_t length,
                     std::uint8_t* out) {
  if (length > INT_MAX - 2 * kBlock) return false;
  std::memcpy(out, iv, kBlock);
  int written = 0;
  int tail = 0;
  if (EVP_EncryptInit_ex(encrypt_, nullptr, nullptr, nullptr, iv) != 1 ||
      EVP_EncryptUpdate(encrypt_, out + kBlock, &written, input, static_cast<int>(length)) != 1 ||
      EVP_EncryptFinal_ex(encrypt_, out + kBlock + written, &tail) != 1) {
    return failed();
  }
  return true;
}

long CbcRecord::open(const std::uint8_t* record, std::size_t length, std::uint8_t* out) {
  const std::size_t size = length - kBlock;
  if (length < 2 * kBlock || length % kBlock != 0 || size > INT_MAX) return -1;
  int written = 0;
  if (EVP_DecryptUpdate(decrypt_, out, &written, record + kBlock, static_cast<int>(size)) != 1 ||
      static_cast<std::size_t>(written) != size) {
    failed();
    return -1;
  }
  // CBC: each deciphered block XOR the block before it, the IV for the first.
  for (std::size_t i = 0; i < size; ++i) out[i] ^= record[i];
  return checkPadding(out, size);
}
