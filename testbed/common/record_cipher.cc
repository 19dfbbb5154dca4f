#include "record_cipher.h"

#include <openssl/rand.h>

#include <algorithm>
#include <cstring>
#include <memory>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// One record's chain, in place: `blocks` blocks at `data`, its IV in the
// block before.
struct Chain {
  unsigned char* data;
  size_t blocks;
};

#if defined(__x86_64__)
// AES-128-CBC encryption of several records side by side with the CPU's AES
// instructions: one record's blocks are a chain, each waiting for the one
// before, so a record alone keeps the AES unit mostly idle (OpenSSL's CBC
// encryption runs at a fraction of its speed for other modes); the blocks
// of up to kLanes records fill it.
const size_t kLanes = 8;

bool hasAesInstructions() {
  static const bool has = __builtin_cpu_supports("aes") && __builtin_cpu_supports("sse4.1");
  return has;
}

struct RoundKeys {
  __m128i k[11];
};

__attribute__((target("aes,sse4.1"))) __m128i nextRoundKey(__m128i key, __m128i assist) {
  assist = _mm_shuffle_epi32(assist, 0xff);
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  key = _mm_xor_si128(key, _mm_slli_si128(key, 4));
  return _mm_xor_si128(key, assist);
}

__attribute__((target("aes,sse4.1"))) RoundKeys roundKeys(const std::string& key) {
  RoundKeys r;
  r.k[0] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(key.data()));
  // The round constant must be a literal for each step.
  r.k[1] = nextRoundKey(r.k[0], _mm_aeskeygenassist_si128(r.k[0], 0x01));
  r.k[2] = nextRoundKey(r.k[1], _mm_aeskeygenassist_si128(r.k[1], 0x02));
  r.k[3] = nextRoundKey(r.k[2], _mm_aeskeygenassist_si128(r.k[2], 0x04));
  r.k[4] = nextRoundKey(r.k[3], _mm_aeskeygenassist_si128(r.k[3], 0x08));
  r.k[5] = nextRoundKey(r.k[4], _mm_aeskeygenassist_si128(r.k[4], 0x10));
  r.k[6] = nextRoundKey(r.k[5], _mm_aeskeygenassist_si128(r.k[5], 0x20));
  r.k[7] = nextRoundKey(r.k[6], _mm_aeskeygenassist_si128(r.k[6], 0x40));
  r.k[8] = nextRoundKey(r.k[7], _mm_aeskeygenassist_si128(r.k[7], 0x80));
  r.k[9] = nextRoundKey(r.k[8], _mm_aeskeygenassist_si128(r.k[8], 0x1b));
  r.k[10] = nextRoundKey(r.k[9], _mm_aeskeygenassist_si128(r.k[9], 0x36));
  return r;
}

// Encrypts from block `from` on; `last` is the block before it, encrypted.
__attribute__((target("aes,sse4.1"))) void encryptChain(const RoundKeys& r, const Chain& c, size_t from,
                                                        __m128i last) {
  for (size_t b = from; b < c.blocks; b++) {
    auto at = reinterpret_cast<__m128i*>(c.data + b * RecordCipher::kBlock);
    __m128i x = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(at), last), r.k[0]);
    for (int i = 1; i < 10; i++) x = _mm_aesenc_si128(x, r.k[i]);
    last = _mm_aesenclast_si128(x, r.k[10]);
    _mm_storeu_si128(at, last);
  }
}

// Up to kLanes chains, each IV in the block before its data.
__attribute__((target("aes,sse4.1"))) void encryptLanes(const RoundKeys& r, const Chain* chains, size_t n) {
  __m128i last[kLanes], x[kLanes];
  size_t common = chains[0].blocks;
  for (size_t l = 0; l < n; l++) {
    last[l] = _mm_loadu_si128(reinterpret_cast<const __m128i*>(chains[l].data - RecordCipher::kBlock));
    common = std::min(common, chains[l].blocks);
  }
  for (size_t b = 0; b < common; b++) {
    const size_t at = b * RecordCipher::kBlock;
    for (size_t l = 0; l < n; l++)
      x[l] = _mm_xor_si128(_mm_xor_si128(_mm_loadu_si128(reinterpret_cast<const __m128i*>(chains[l].data + at)),
                                         last[l]),
                           r.k[0]);
    for (int i = 1; i < 10; i++)
      for (size_t l = 0; l < n; l++) x[l] = _mm_aesenc_si128(x[l], r.k[i]);
    for (size_t l = 0; l < n; l++) {
      last[l] = _mm_aesenclast_si128(x[l], r.k[10]);
      _mm_storeu_si128(reinterpret_cast<__m128i*>(chains[l].data + at), last[l]);
    }
  }
  for (size_t l = 0; l < n; l++) encryptChain(r, chains[l], common, last[l]);
}
#endif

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

namespace {

// *text laid out as lead, a fresh IV and the padded plaintext, still to be
// encrypted; false (*text unchanged) when no IV can be drawn.
bool layOut(std::string* text, const std::string& lead, Chain* chain) {
  unsigned char iv[RecordCipher::kBlock];
  if (!freshIv(iv)) return false;
  const size_t length = text->size();
  const size_t pad = RecordCipher::kBlock - length % RecordCipher::kBlock;
  text->resize(lead.size() + RecordCipher::sealedSize(length));
  auto bytes = reinterpret_cast<unsigned char*>(&(*text)[0]);
  unsigned char* body = bytes + lead.size() + RecordCipher::kBlock;
  std::memmove(body, bytes, length);
  std::memset(body + length, static_cast<int>(pad), pad);
  std::memcpy(bytes, lead.data(), lead.size());
  std::memcpy(body - RecordCipher::kBlock, iv, RecordCipher::kBlock);
  *chain = Chain{body, (length + pad) / RecordCipher::kBlock};
  return true;
}

}  // namespace

bool RecordCipher::sealInPlace(std::string* text, const std::string& lead) const {
  Chain c;
  if (!agreed_ || !layOut(text, lead, &c)) return false;
  if (cbc(true, aesKey_, c.data - kBlock, c.data, c.blocks * kBlock, c.data)) return true;
  text->clear();  // nothing half-sealed leaves
  return false;
}

void RecordCipher::sealInPlace(std::string* const* texts, size_t count, const std::string& lead,
                               bool* sealed) const {
#if defined(__x86_64__)
  if (agreed_ && hasAesInstructions()) {
    const RoundKeys keys = roundKeys(aesKey_);
    Chain chains[kLanes];
    size_t n = 0;
    for (size_t i = 0; i < count; i++) {
      sealed[i] = layOut(texts[i], lead, &chains[n]);
      if (sealed[i]) n++;
      if (n == kLanes || (i + 1 == count && n > 0)) {
        encryptLanes(keys, chains, n);
        n = 0;
      }
    }
    return;
  }
#endif
  for (size_t i = 0; i < count; i++) sealed[i] = sealInPlace(texts[i], lead);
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
