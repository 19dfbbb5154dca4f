// Arbitrary bytes as a record to open, into an output of the exact size the
// first byte asks for: a result never exceeds that capacity, and a record
// that opens holds fewer bytes than it came in. The same bytes sealed and
// opened again come back unchanged.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "core/tunnel/ice/TunnelCipher.h"

namespace {

TunnelCipher* cipher = nullptr;

void openAsRecord(const std::uint8_t* input, std::size_t length, std::size_t capacity) {
  std::unique_ptr<std::uint8_t[]> output(new std::uint8_t[capacity + 1]);
  std::size_t outLength = 1234;
  std::uint8_t* plain =
      tunnel_cipher_crypt(cipher, TUNNEL_CIPHER_DECRYPT, input, length, output.get(), capacity, &outLength);
  if (plain == nullptr) {
    if (outLength != 0) abort();
    return;
  }
  if (plain != output.get() || outLength > capacity || outLength + 17 > length) abort();
}

void sealAndOpen(const std::uint8_t* input, std::size_t length) {
  std::size_t sealedLength = 0;
  std::uint8_t* sealed =
      tunnel_cipher_crypt(cipher, TUNNEL_CIPHER_ENCRYPT, input, length, nullptr, 0, &sealedLength);
  if (sealed == nullptr || sealedLength != tunnel_cipher_encrypted_size(length)) abort();
  std::size_t plainLength = 0;
  std::uint8_t* plain =
      tunnel_cipher_crypt(cipher, TUNNEL_CIPHER_DECRYPT, sealed, sealedLength, nullptr, 0, &plainLength);
  if (plain == nullptr || plainLength != length || (length > 0 && std::memcmp(plain, input, length) != 0)) {
    abort();
  }
  std::free(sealed);
  std::free(plain);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  cipher = tunnel_cipher_new();
  const std::uint8_t basePoint[32] = {9};
  if (cipher == nullptr || tunnel_cipher_set_peer_key(cipher, basePoint) != 0) abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t capacity = data[0] == 0 ? size : data[0];
  std::unique_ptr<std::uint8_t[]> record(new std::uint8_t[size - 1]);
  std::memcpy(record.get(), data + 1, size - 1);
  openAsRecord(record.get(), size - 1, capacity);
  sealAndOpen(record.get(), size - 1);
  return 0;
}
