#include "socket_pump.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

namespace testbed {

namespace {

// What the pipe holds at most: the kernel moves up to this much per
// wake-up, so a bulk stream is not cut into small pieces.
const int kPipeBytes = 1 << 20;

}  // namespace

SocketPump::SocketPump(event_base* base, evutil_socket_t from, evutil_socket_t to, Done done)
    : base_(base), from_(from), to_(to), done_(std::move(done)) {}

SocketPump::~SocketPump() {
  for (event* e : {readable_, writable_})
    if (e) event_free(e);
  for (int fd : pipe_)
    if (fd >= 0) close(fd);
}

bool SocketPump::open() {
  if (pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) return false;
  fcntl(pipe_[1], F_SETPIPE_SZ, kPipeBytes);
  int size = fcntl(pipe_[1], F_GETPIPE_SZ);
  if (size <= 0) return false;
  capacity_ = static_cast<size_t>(size);
  readable_ = event_new(base_, from_, EV_READ | EV_PERSIST, &SocketPump::onReadable, this);
  writable_ = event_new(base_, to_, EV_WRITE | EV_PERSIST, &SocketPump::onWritable, this);
  return readable_ && writable_;
}

void SocketPump::start(uint64_t limit) {
  left_ = limit;
  moved_ = 0;
  held_ = 0;
  sourceEnded_ = false;
  running_ = true;
  event_add(readable_, nullptr);
}

void SocketPump::stop() {
  running_ = false;
  event_del(readable_);
  event_del(writable_);
}

void SocketPump::onReadable(evutil_socket_t, short, void* self) { static_cast<SocketPump*>(self)->pull(); }

void SocketPump::onWritable(evutil_socket_t, short, void* self) { static_cast<SocketPump*>(self)->push(); }

// Socket into pipe, then on at once.
void SocketPump::pull() {
  while (!sourceEnded_ && left_ > 0 && held_ < capacity_) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(left_, capacity_ - held_));
    ssize_t n = splice(from_, nullptr, pipe_[1], nullptr, want, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      held_ += static_cast<size_t>(n);
      left_ -= static_cast<uint64_t>(n);
    } else if (n == 0) {
      sourceEnded_ = true;  // pass on what it sent, then report
    } else if (errno == EAGAIN) {
      break;  // nothing more now, or the pipe is full
    } else if (errno != EINTR) {
      return end(End::kError);
    }
  }
  push();
}

// Pipe into socket; reading pauses until the pipe is empty again.
void SocketPump::push() {
  while (held_ > 0) {
    ssize_t n = splice(pipe_[0], nullptr, to_, nullptr, held_, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (n > 0) {
      held_ -= static_cast<size_t>(n);
      moved_ += static_cast<uint64_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      break;
    } else {
      return end(End::kError);
    }
  }
  if (held_ > 0) {
    // A pipe counts its fill in pages, not bytes: reading on now could
    // find it full while the socket is readable, and spin.
    event_add(writable_, nullptr);
    event_del(readable_);
    return;
  }
  event_del(writable_);
  if (sourceEnded_) return end(End::kSourceEnded);
  if (left_ == 0) return end(End::kLimit);
  event_add(readable_, nullptr);
}

void SocketPump::end(End how) {
  stop();
  Done done = done_;  // the pump may go in it
  done(how);
}

}  // namespace testbed
