#include "record_cipher.h"

#include <openssl/rand.h>

#include <cstring>
#include <memory>

namespace testbed {

namespace {

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// A thread's context for one direction and the key it was last keyed with:
// a record under the same key only sets its IV, without a key schedule.
struct KeyedContext {
  CipherContext ctx{EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free};
  std::string key;
};

// AES-128-CBC over `length` bytes, whole blocks, no padding of OpenSSL's
// own: the caller pads or checks the padding itself. `out` may be `in`.
bool cbc(bool encrypt, const std::string& key, const unsigned char* iv, const unsigned char* in, size_t length,
         unsigned char* out) {
  // Fetched once: naming the cipher on every record costs OpenSSL a lookup
  // under a lock each time, more than the record's own AES.
  static EVP_CIPHER* const aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
  thread_local KeyedContext contexts[2];
  KeyedContext& c = contexts[encrypt ? 1 : 0];
  if (!aes || !c.ctx || key.size() != 16 || length % RecordCipher::kBlock != 0) return false;
  auto k = reinterpret_cast<const unsigned char*>(key.data());
  if (c.key != key) {
    c.key.clear();
    if (EVP_CipherInit_ex(c.ctx.get(), aes, nullptr, k, iv, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(c.ctx.get(), 0) != 1)
      return false;
    c.key = key;
  } else if (EVP_CipherInit_ex(c.ctx.get(), nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) != 1) {
    return false;
  }
  int n = 0, tail = 0;
  if (EVP_CipherUpdate(c.ctx.get(), out, &n, in, static_cast<int>(length)) != 1 ||
      EVP_CipherFinal_ex(c.ctx.get(), out + n, &tail) != 1)
    return false;
  return static_cast<size_t>(n + tail) == length;
}

bool cbc(bool encrypt, const std::string& key, const unsigned char* iv, const std::string& in, std::string* out) {
  out->resize(in.size());
  return cbc(encrypt, key, iv, reinterpret_cast<const unsigned char*>(in.data()), in.size(),
             reinterpret_cast<unsigned char*>(&(*out)[0]));
}

// A fresh IV from a thread's buffer of CSPRNG bytes, refilled a few KiB at
// a time: a call into the generator per record costs more than the
// record's AES. False when the generator fails (nothing of the buffer is
// used then).
bool freshIv(unsigned char* iv) {
  constexpr size_t kBuffered = 4096;
  thread_local unsigned char bytes[kBuffered];
  thread_local size_t next = kBuffered;
  if (next == kBuffered) {
    if (RAND_bytes(bytes, sizeof bytes) != 1) return false;
    next = 0;
  }
  std::memcpy(iv, bytes + next, RecordCipher::kBlock);
  next += RecordCipher::kBlock;
  return true;
}

}  // namespace

RecordCipher::RecordCipher() {
  // OpenSSL draws the secret from its CSPRNG and clamps it as X25519 does.
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
  if (ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key_) == 1) {
    unsigned char pub[kKeyBytes];
    size_t length = sizeof pub;
    if (EVP_PKEY_get_raw_public_key(key_, pub, &length) == 1 && length == kKeyBytes) {
      publicKey_.assign(reinterpret_cast<char*>(pub), length);
    } else {
      EVP_PKEY_free(key_);
      key_ = nullptr;
    }
  }
  EVP_PKEY_CTX_free(ctx);
}

RecordCipher::~RecordCipher() { EVP_PKEY_free(key_); }

bool RecordCipher::agree(const std::string& peerPublicKey) {
  if (!key_ || peerPublicKey.size() != kKeyBytes) return false;
  EVP_PKEY* peer = EVP_PKEY_new_raw_public_key(
      EVP_PKEY_X25519, nullptr, reinterpret_cast<const unsigned char*>(peerPublicKey.data()), kKeyBytes);
  EVP_PKEY_CTX* ctx = peer ? EVP_PKEY_CTX_new(key_, nullptr) : nullptr;
  unsigned char shared[kKeyBytes] = {0};
  size_t length = sizeof shared;
  // OpenSSL refuses a peer point that yields an all-zero secret.
  bool ok = ctx && EVP_PKEY_derive_init(ctx) == 1 && EVP_PKEY_derive_set_peer(ctx, peer) == 1 &&
            EVP_PKEY_derive(ctx, shared, &length) == 1 && length == kKeyBytes;
  unsigned char any = 0;
  for (unsigned char b : shared) any |= b;
  EVP_PKEY_CTX_free(ctx);
  EVP_PKEY_free(peer);
  if (!ok || any == 0) return false;
  aesKey_.assign(reinterpret_cast<char*>(shared), 16);
  agreed_ = true;
  return true;
}

std::string RecordCipher::sealBlocks(const std::string& key, const std::string& padded) {
  unsigned char iv[kBlock];
  std::string body;
  if (!freshIv(iv) || !cbc(true, key, iv, padded, &body)) return "";
  return std::string(reinterpret_cast<char*>(iv), sizeof iv) + body;
}

std::string RecordCipher::sealUnopenable(const std::string& otherKey, const std::string& padded) const {
  std::string sealed, plain;
  do {
    sealed = sealBlocks(otherKey, padded);
  } while (!sealed.empty() && open(sealed, &plain));
  return sealed;
}

std::string RecordCipher::seal(const std::string& plaintext) const {
  std::string record = plaintext;
  if (!sealInPlace(&record, "")) return "";
  return record;
}

bool RecordCipher::sealInPlace(std::string* text, const std::string& lead) const {
  unsigned char iv[kBlock];
  if (!agreed_ || !freshIv(iv)) return false;
  const size_t length = text->size();
  const size_t pad = kBlock - length % kBlock;
  text->resize(lead.size() + sealedSize(length));
  auto bytes = reinterpret_cast<unsigned char*>(&(*text)[0]);
  unsigned char* body = bytes + lead.size() + kBlock;
  std::memmove(body, bytes, length);
  std::memset(body + length, static_cast<int>(pad), pad);
  std::memcpy(bytes, lead.data(), lead.size());
  std::memcpy(bytes + lead.size(), iv, kBlock);
  if (cbc(true, aesKey_, iv, body, length + pad, body)) return true;
  text->clear();  // nothing half-sealed leaves
  return false;
}

bool RecordCipher::open(const std::string& record, std::string* plaintext) const {
  if (!agreed_ || record.size() < 2 * kBlock || record.size() % kBlock != 0) return false;
  std::string padded(record.size() - kBlock, '\0');
  auto iv = reinterpret_cast<const unsigned char*>(record.data());
  if (!cbc(false, aesKey_, iv, iv + kBlock, padded.size(), reinterpret_cast<unsigned char*>(&padded[0])))
    return false;
  unsigned char pad = static_cast<unsigned char>(padded.back());
  if (pad == 0 || pad > kBlock) return false;
  for (size_t i = padded.size() - pad; i < padded.size(); i++)
    if (static_cast<unsigned char>(padded[i]) != pad) return false;
  padded.resize(padded.size() - pad);
  *plaintext = std::move(padded);
  return true;
}

}  // namespace testbed
