// Reads a connected stream socket on the loop thread straight into a buffer
// reused across reads, without libevent's input buffer (which takes at most
// 4 KiB per system call): one wake-up takes what the socket holds, up to a
// budget that keeps other sockets and timers served, and hands it on in
// order in pieces of at most kPiece bytes.
//
// The buffer belongs to the calling thread; a piece is valid only during its
// delivery, and a delivery must not read another socket through drain.
#ifndef CORE_NET_SOCKETREADER_H_
#define CORE_NET_SOCKETREADER_H_

#include <functional>

class SocketReader {
 public:
  static constexpr int kPiece = 16384;

  enum class Outcome {
    kWaiting,  // the socket has no more for now (or the budget is spent)
    kEnd,      // the peer closed the stream, after every byte was handed on
    kError,    // a read failed; errno tells why
  };

  // Reads fd (non-blocking) and calls deliver for each piece. Before each
  // read after the first, a keepReading that says no (the reader paused or
  // ended meanwhile) stops the wake-up: what the socket holds waits there.
  static Outcome drain(int fd, const std::function<void(const char*, int)>& deliver,
                       const std::function<bool()>& keepReading = nullptr);

 private:
  static constexpr int kReadSize = 256 * 1024;
  static constexpr int kReadsPerWakeup = 4;
};

#endif  // CORE_NET_SOCKETREADER_H_
