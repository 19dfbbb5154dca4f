/*
 * Calls recv up to kReadsPerWakeup times and cuts each read into pieces, so one call hands on at
 * most 4 * 256 KiB = 1 MiB.
 */
#include "core/net/SocketReader.h"

#include <sys/socket.h>
#include <sys/types.h>

#include <cerrno>
#include <memory>

SocketReader::Outcome SocketReader::drain(int fd,
                                          const std::function<void(const char*, int)>& deliver,
                                          const std::function<bool()>& keepReading) {
  thread_local std::unique_ptr<char[]> buffer(new char[kReadSize]);
  for (int round = 0; round < kReadsPerWakeup; ++round) {
    if (round > 0 && keepReading && !keepReading()) return Outcome::kWaiting;
    ssize_t n = recv(fd, buffer.get(), kReadSize, 0);
    if (n == 0) return Outcome::kEnd;
    if (n < 0) {
      // An interrupted read still uses up one of the rounds, so repeated signals cannot keep the
      // loop here.
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) return Outcome::kWaiting;
      return Outcome::kError;
    }
    for (ssize_t at = 0; at < n; at += kPiece) {
      ssize_t left = n - at;
      // A read of 40000 bytes goes out as 16384, 16384 and 7232.
      deliver(buffer.get() + at, static_cast<int>(left < kPiece ? left : kPiece));
    }
    // A short read took everything there was: the next wake-up saves a
    // read that would only say "again".
    if (n < kReadSize) return Outcome::kWaiting;
  }
  return Outcome::kWaiting;
}
