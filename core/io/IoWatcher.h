// Watches one socket on the runtime object's event base: every readable
// moment is reported to the owner's callable, and bytes queued with write
// are sent as the socket becomes writable. The watcher owns the descriptor
// and closes it on destruction.
//
// Invariants:
// - Always held by a shared pointer; the callable receives it.
// - Queued bytes leave in order; a partial send keeps the rest for the next
//   writable moment; EAGAIN/EWOULDBLOCK keep everything, EINTR is retried.
// - Any other send error sets the failed flag and calls the callable once;
//   from then on nothing more is sent (queued bytes stay queued).
// - After each send that took bytes from the queue, the sent callable (if
//   set) runs, so an owner holding a producer back can let it go on.
// - Made, used and dropped on the loop thread; dropping it from another
//   thread waits for a callable under way.
// - Nothing the callable throws leaves the loop's callback.
#ifndef CORE_IO_IOWATCHER_H_
#define CORE_IO_IOWATCHER_H_

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "tarnwick/mainloop/gmaincontext.h"

struct event;

class IoWatcher : public std::enable_shared_from_this<IoWatcher> {
 public:
  using Callback = std::function<void(std::shared_ptr<IoWatcher>)>;

  // Starts watching for reading at once. Throws std::invalid_argument for a
  // negative descriptor and GlobalEnvNotPresentException without a runtime
  // object.
  IoWatcher(int fd, Callback callback);
  virtual ~IoWatcher();
  IoWatcher(const IoWatcher&) = delete;
  IoWatcher& operator=(const IoWatcher&) = delete;

  int getFd() const { return fd_; }
  // Queues bytes for sending and arms the write event.
  void write(const std::string& bytes);
  void write(const char* bytes, std::size_t length);
  // Ends the sending side (the peer reads the end of the stream) once the
  // bytes queued so far have left; nothing should be queued after it.
  void shutdownWhenSent();
  bool hasFailed() const { return failed_; }
  // Bytes queued and not yet sent.
  std::size_t pendingBytes() const { return pending_.size() - sentOffset_; }
  // Runs after each send that took queued bytes (loop thread).
  void setSentCallback(std::function<void()> sent) { sent_ = std::move(sent); }

 private:
  static void onEvent(int fd, short what, void* arg);
  void sendPending();
  void notifyOwner();

  int fd_;
  Callback callback_;
  std::function<void()> sent_;
  event* readEvent_ = nullptr;
  event* writeEvent_ = nullptr;
  // Queued bytes from sentOffset_ on; the sent front is dropped only once it
  // is at least half the buffer, so a large queue is not moved per send.
  std::string pending_;
  std::size_t sentOffset_ = 0;
  bool failed_ = false;
  bool shutdownWhenSent_ = false;
  GMainContext* context_ = nullptr;  // one reference: keeps the event base
};

#endif  // CORE_IO_IOWATCHER_H_
