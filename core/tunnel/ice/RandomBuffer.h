// Bytes of OpenSSL's CSPRNG drawn a few KiB at a time and handed out in
// small pieces, so a record's IV costs a copy instead of a call into the
// generator. A byte is handed out once. No locks: one thread at a time takes
// from a buffer (the tunnel's sender, under its send lock).
#ifndef CORE_TUNNEL_ICE_RANDOMBUFFER_H_
#define CORE_TUNNEL_ICE_RANDOMBUFFER_H_

#include <cstddef>
#include <cstdint>

class RandomBuffer {
 public:
  static constexpr std::size_t kSize = 4096;

  // Fills out with length (at most kSize) fresh bytes, refilling when too
  // few are left: true, or false when the generator fails (out unchanged,
  // and the buffer's remaining bytes dropped).
  bool take(std::uint8_t* out, std::size_t length);

 private:
  std::uint8_t bytes_[kSize];
  std::size_t next_ = kSize;  // bytes_[next_..] not yet handed out
};

#endif  // CORE_TUNNEL_ICE_RANDOMBUFFER_H_
