// The gateway's side of the tunnel records: an X25519 key pair (OpenSSL
// EVP), the AES-128 key agreed with the client (the first 16 bytes of the
// shared secret, one key for both directions) and records of
//   16-byte random IV | AES-128-CBC(plaintext + PKCS#7 padding of 1..16).
// Invariants: seal() is only usable once agree() succeeded; open() checks
// the length (a multiple of 16, at least IV + one block) and every padding
// byte, and fails rather than returning a partial plaintext.
#ifndef TESTBED_COMMON_RECORD_CIPHER_H_
#define TESTBED_COMMON_RECORD_CIPHER_H_

#include <openssl/evp.h>

#include <string>

namespace testbed {

class RecordCipher {
 public:
  static const size_t kKeyBytes = 32;
  static const size_t kBlock = 16;

  RecordCipher();  // a fresh key pair from the system's CSPRNG
  ~RecordCipher();
  RecordCipher(const RecordCipher&) = delete;
  RecordCipher& operator=(const RecordCipher&) = delete;

  bool valid() const { return key_ != nullptr; }
  const std::string& publicKey() const { return publicKey_; }
  // Agrees the record key with the peer's 32-byte public key; false for a
  // key of another size or one that gives an all-zero secret.
  bool agree(const std::string& peerPublicKey);
  bool agreed() const { return agreed_; }

  // Record of the plaintext under the agreed key; empty when none is agreed.
  std::string seal(const std::string& plaintext) const;
  // *text replaced by `lead` and the record of what it held, in the same
  // string: no allocation when its capacity takes lead and sealedSize.
  // False when it cannot be sealed (no key agreed); *text is then not to be
  // sent.
  bool sealInPlace(std::string* text, const std::string& lead) const;
  // Each of texts[0..count) as the one above, sealed[i] whether it was;
  // the AES of several runs side by side where the CPU can.
  void sealInPlace(std::string* const* texts, size_t count, const std::string& lead, bool* sealed) const;
  static size_t sealedSize(size_t plaintext) { return kBlock + (plaintext / kBlock + 1) * kBlock; }
  // The plaintext of a record; false when it does not open.
  bool open(const std::string& record, std::string* plaintext) const;

  // Record under any 16-byte key, with the padding given whole: `padded`
  // must be a multiple of 16 long (used to make bad records on purpose).
  static std::string sealBlocks(const std::string& key, const std::string& padded);
  // Record under another key that this cipher does not open. Without a MAC
  // about 1 in 256 such records would open by chance (valid padding); each
  // try has a fresh IV, so a few tries give one that does not.
  std::string sealUnopenable(const std::string& otherKey, const std::string& padded) const;
  const std::string& aesKey() const { return aesKey_; }

 private:
  EVP_PKEY* key_ = nullptr;
  std::string publicKey_;
  std::string aesKey_;
  bool agreed_ = false;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_RECORD_CIPHER_H_
