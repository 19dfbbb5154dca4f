// Moves bytes from one socket into another inside the kernel (splice(2)
// through a pipe): no copy through the program and no small per-wake-up
// read limit. Moves up to a limit, or until the source ends.
//
// Invariants: while it runs it owns the source's read interest and the
// destination's write interest (whoever else watches those sockets leaves
// them alone); it reads on only once its pipe has been emptied, so it never
// holds more than the pipe's capacity of the source's bytes; when it
// reports, every byte it took from the source has reached the destination.
// It owns neither socket.
#ifndef TESTBED_COMMON_SOCKET_PUMP_H_
#define TESTBED_COMMON_SOCKET_PUMP_H_

#include <event2/event.h>

#include <cstdint>
#include <functional>

namespace testbed {

class SocketPump {
 public:
  enum class End { kLimit, kSourceEnded, kError };
  static constexpr uint64_t kNoLimit = UINT64_MAX;
  // Called once per start, from the loop; the pump may be deleted in it.
  using Done = std::function<void(End end)>;

  SocketPump(event_base* base, evutil_socket_t from, evutil_socket_t to, Done done);
  ~SocketPump();
  SocketPump(const SocketPump&) = delete;
  SocketPump& operator=(const SocketPump&) = delete;

  // Makes the pipe and the events; false when the kernel refuses.
  bool open();
  // Moves up to limit bytes (> 0), from the next loop pass on: it never
  // reports inside start.
  void start(uint64_t limit);
  // Stops watching both sockets; what the pipe still holds is lost.
  void stop();
  bool running() const { return running_; }
  // Bytes delivered to the destination since the last start.
  uint64_t moved() const { return moved_; }
  // Bytes taken from the source since the last start (moved or in the pipe).
  uint64_t taken() const { return moved_ + held_; }

 private:
  static void onReadable(evutil_socket_t, short, void* self);
  static void onWritable(evutil_socket_t, short, void* self);
  void pull();
  void push();
  void end(End how);

  event_base* base_;
  evutil_socket_t from_;
  evutil_socket_t to_;
  Done done_;
  int pipe_[2] = {-1, -1};
  size_t capacity_ = 0;
  size_t held_ = 0;  // bytes in the pipe
  uint64_t left_ = 0;  // still to take from the source
  uint64_t moved_ = 0;
  bool sourceEnded_ = false;
  bool running_ = false;
  event* readable_ = nullptr;
  event* writable_ = nullptr;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_SOCKET_PUMP_H_
