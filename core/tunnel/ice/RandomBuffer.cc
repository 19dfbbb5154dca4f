#include "core/tunnel/ice/RandomBuffer.h"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <cstring>

bool RandomBuffer::take(std::uint8_t* out, std::size_t length) {
  if (length > kSize) return false;
  if (kSize - next_ < length) {
    if (RAND_bytes(bytes_, static_cast<int>(kSize)) != 1) {
      // What a failed generator left in the buffer is not random: none of
      // it is handed out.
      next_ = kSize;
      ERR_clear_error();
      return false;
    }
    next_ = 0;
  }
  std::memcpy(out, bytes_ + next_, length);
  next_ += length;
  return true;
}
