// The AES-128-CBC part of the tunnel's records: a record is the 16-byte IV
// followed by the ciphertext of the plaintext and its PKCS#7 padding (1 to
// 16 bytes, each equal to the pad length). One OpenSSL context per
// direction is made once and keyed once; sealing a record only sets a new
// IV, opening one sets nothing.
//
// Invariants: seal and open only after setKey succeeded. The sealing and
// the opening direction share nothing, so two threads may use them at once,
// each direction by one thread at a time.
#ifndef CORE_TUNNEL_ICE_CBCRECORD_H_
#define CORE_TUNNEL_ICE_CBCRECORD_H_

#include <openssl/types.h>

#include <cstddef>
#include <cstdint>

class CbcRecord {
 public:
  static constexpr std::size_t kBlock = 16;

  CbcRecord();
  ~CbcRecord();
  CbcRecord(const CbcRecord&) = delete;
  CbcRecord& operator=(const CbcRecord&) = delete;

  // False when OpenSSL could not make the contexts.
  bool valid() const { return encrypt_ != nullptr && decrypt_ != nullptr; }
  bool setKey(const std::uint8_t key[16]);
  // Writes the record of length bytes of input, (length / 16 + 2) * 16
  // bytes, to out: true, or false when OpenSSL fails.
  bool seal(const std::uint8_t iv[16], const std::uint8_t* input, std::size_t length,
            std::uint8_t* out);
  // Decrypts a record of whole blocks after its IV (at least one) into out,
  // which holds length - 16 bytes and does not overlap the record: the
  // plaintext length, or -1 when the padding is wrong or OpenSSL fails.
  long open(const std::uint8_t* record, std::size_t length, std::uint8_t* out);

 private:
  EVP_CIPHER_CTX* encrypt_;
  EVP_CIPHER_CTX* decrypt_;
};

#endif  // CORE_TUNNEL_ICE_CBCRECORD_H_
