#include "tls_run_pump.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <cerrno>
#include <system_error>
#include <thread>
#include <utility>

namespace testbed {

namespace {

// Plain bytes read and sealed at a time: sixteen full records, and a
// write of the sender's carries several such pieces.
const size_t kPiece = 256 * 1024;
// A piece's records: its bytes plus each record's header, tag and padding
// (at most 32 bytes), for records as small as a client may ask (512 bytes).
const size_t kPieceRoom = kPiece + (kPiece / 512 + 1) * 32;
const size_t kSpare = 16;
const int kPiecesPerWrite = 64;

// The session's records land in the sealer's piece.
int keepRecord(BIO* bio, const char* data, int length) {
  auto* piece = static_cast<TlsRunPump::Piece*>(BIO_get_data(bio));
  if (piece->size + static_cast<size_t>(length) > piece->room) return -1;
  std::memcpy(piece->bytes.get() + piece->size, data, static_cast<size_t>(length));
  piece->size += static_cast<size_t>(length);
  return length;
}

long channelControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

BIO_METHOD* channelMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "sealed records");
    if (m) {
      BIO_meth_set_write(m, &keepRecord);
      BIO_meth_set_ctrl(m, &channelControl);
    }
    return m;
  }();
  return method;
}

void wake(int fd) {
  const uint64_t one = 1;
  while (::write(fd, &one, sizeof one) < 0 && errno == EINTR) {
  }
}

// Threads kept for the pumps' jobs, each of which lasts a run: a thread
// that finished one waits for the next, so a run starts no thread once
// as many ran at a time before, and a benchmark sees the same threads
// from run to run. Never destroyed: idle threads wait out the process.
class KeptThreads {
 public:
  static KeptThreads& shared() {
    static KeptThreads* threads = new KeptThreads;
    return *threads;
  }
  // Throws std::system_error when a needed thread cannot start.
  void run(std::function<void()> job) {
    std::lock_guard<std::mutex> lock(mutex_);
    jobs_.push_back(std::move(job));
    if (idle_ >= jobs_.size()) {
      waiting_.notify_one();
      return;
    }
    try {
      std::thread(&KeptThreads::serve, this).detach();
    } catch (const std::system_error&) {
      jobs_.pop_back();
      throw;
    }
  }

 private:
  void serve() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      ++idle_;
      waiting_.wait(lock, [this] { return !jobs_.empty(); });
      --idle_;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      lock.unlock();
      job();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable waiting_;
  std::deque<std::function<void()>> jobs_;
  size_t idle_ = 0;  // threads waiting for a job
};

void drain(int fd) {
  uint64_t count = 0;
  while (::read(fd, &count, sizeof count) < 0 && errno == EINTR) {
  }
}

}  // namespace

TlsRunPump::TlsRunPump(event_base* base, evutil_socket_t from, SSL* session, evutil_socket_t to, Done done)
    : base_(base), from_(from), session_(session), to_(to), done_(std::move(done)) {}

TlsRunPump::~TlsRunPump() {
  stop();
  if (finished_) event_free(finished_);
  for (int fd : {stopFd_, finishedFd_})
    if (fd >= 0) close(fd);
}

bool TlsRunPump::open() {
  stopFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  finishedFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (stopFd_ < 0 || finishedFd_ < 0 || channelMethod() == nullptr) return false;
  finished_ = event_new(base_, finishedFd_, EV_READ | EV_PERSIST, &TlsRunPump::onFinished, this);
  return finished_ != nullptr;
}

bool TlsRunPump::start(uint64_t limit, std::string pending) {
  BIO* channel = BIO_new(channelMethod());
  if (channel == nullptr) return false;
  BIO_set_data(channel, &sealing_);
  BIO_set_init(channel, 1);
  ownChannel_ = SSL_get_wbio(session_);
  BIO_up_ref(ownChannel_);
  SSL_set0_wbio(session_, channel);

  drain(stopFd_);
  drain(finishedFd_);
  limit_ = limit;
  taken_ = 0;
  plain_ = Handoff();
  sealed_ = Handoff();
  if (!pending.empty()) {
    Piece first;
    first.bytes.reset(new char[pending.size()]);
    first.room = first.size = pending.size();
    std::memcpy(first.bytes.get(), pending.data(), pending.size());
    sealed_.bytes = first.size;
    sealed_.pieces.push_back(std::move(first));
  }
  stopping_ = false;
  end_ = End::kLimit;
  running_ = true;
  event_add(finished_, nullptr);
  const int jobs = 3;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_ = jobs;
  }
  int launched = 0;
  try {
    KeptThreads::shared().run([this] { receive(); });
    ++launched;
    KeptThreads::shared().run([this] { seal(); });
    ++launched;
    KeptThreads::shared().run([this] { send(); });
  } catch (const std::system_error&) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      active_ -= jobs - launched;
    }
    stop();
    return false;
  }
  return true;
}

void TlsRunPump::stop() {
  if (!running_) return;
  event_del(finished_);
  endThreads();
  drain(finishedFd_);
}

void TlsRunPump::endThreads() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake(stopFd_);
  changed_.notify_all();
  {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return active_ == 0; });
  }
  // The session writes through its own channel again.
  SSL_set0_wbio(session_, ownChannel_);
  ownChannel_ = nullptr;
  running_ = false;
}

void TlsRunPump::onFinished(evutil_socket_t, short, void* self) {
  TlsRunPump* p = static_cast<TlsRunPump*>(self);
  drain(p->finishedFd_);
  if (!p->running_) return;
  event_del(p->finished_);
  p->endThreads();
  // The pump may be deleted in the call.
  Done done = p->done_;
  done(p->end_);
}

// Both sockets are non-blocking (the loop's); a thread waits in poll, and
// the stop descriptor wakes it. False: stop.
bool TlsRunPump::waitFor(evutil_socket_t fd, short events) {
  pollfd fds[2] = {{fd, events, 0}, {stopFd_, POLLIN, 0}};
  while (poll(fds, 2, -1) < 0) {
    if (errno != EINTR) return false;
  }
  return (fds[1].revents & POLLIN) == 0;
}

TlsRunPump::Piece TlsRunPump::sparePiece() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!spare_.empty()) {
      Piece piece = std::move(spare_.back());
      spare_.pop_back();
      piece.size = 0;
      return piece;
    }
  }
  Piece piece;
  piece.bytes.reset(new char[kPieceRoom]);
  piece.room = kPieceRoom;
  return piece;
}

bool TlsRunPump::put(Handoff& to, Piece piece) {
  std::unique_lock<std::mutex> lock(mutex_);
  to.bytes += piece.size;
  to.pieces.push_back(std::move(piece));
  changed_.notify_all();
  changed_.wait(lock, [&] { return stopping_ || to.bytes < kQueued; });
  return !stopping_;
}

bool TlsRunPump::take(Handoff& from, std::deque<Piece>* pieces) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&] { return stopping_ || !from.pieces.empty() || from.done; });
  if (stopping_ || from.pieces.empty()) return false;
  pieces->swap(from.pieces);
  return true;
}

void TlsRunPump::release(Handoff& from, std::deque<Piece>* pieces) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Piece& piece : *pieces) {
    from.bytes -= piece.size;
    if (spare_.size() < kSpare && piece.room == kPieceRoom) spare_.push_back(std::move(piece));
  }
  pieces->clear();
  changed_.notify_all();
}

void TlsRunPump::jobEnded(Handoff* made, bool failed) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Set even when stopping: the loop may have begun to end the run on the
  // sender's wake-up before this failure was told.
  if (failed) end_ = End::kError;
  if (failed && !stopping_) {
    stopping_ = true;
    wake(stopFd_);
  }
  if (made) made->done = true;
  --active_;
  changed_.notify_all();
}

void TlsRunPump::receive() {
  uint64_t left = limit_;
  End end = End::kLimit;
  while (left > 0) {
    Piece piece = sparePiece();
    const ssize_t n = recv(from_, piece.bytes.get(), static_cast<size_t>(std::min<uint64_t>(left, kPiece)), 0);
    if (n == 0) {
      end = End::kSourceEnded;
      break;
    }
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN) {
        end = End::kError;
        break;
      }
      if (!waitFor(from_, POLLIN)) break;
      continue;
    }
    piece.size = static_cast<size_t>(n);
    taken_ += piece.size;
    left -= piece.size;
    if (!put(plain_, std::move(piece))) break;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!stopping_ && end == End::kSourceEnded) end_ = end;
  }
  jobEnded(&plain_, end == End::kError);
}

void TlsRunPump::seal() {
  std::deque<Piece> plain;
  bool failed = false;
  while (!failed && take(plain_, &plain)) {
    for (Piece& piece : plain) {
      sealing_ = sparePiece();
      size_t sealed = 0;
      if (SSL_write_ex(session_, piece.bytes.get(), piece.size, &sealed) != 1 || sealed != piece.size) {
        failed = true;
        break;
      }
      if (!put(sealed_, std::move(sealing_))) break;
    }
    release(plain_, &plain);
  }
  jobEnded(&sealed_, failed);
}

void TlsRunPump::send() {
  std::deque<Piece> sealed;
  bool failed = false;
  while (!failed && take(sealed_, &sealed)) {
    failed = !writeAll(sealed);
    release(sealed_, &sealed);
  }
  // Before the job ends: the pump may go once no job runs.
  wake(finishedFd_);
  jobEnded(nullptr, failed);
}

bool TlsRunPump::writeAll(const std::deque<Piece>& chunks) {
  size_t first = 0, offset = 0;
  while (first < chunks.size()) {
    iovec pieces[kPiecesPerWrite];
    int count = 0;
    for (size_t i = first; i < chunks.size() && count < kPiecesPerWrite; ++i, ++count) {
      const size_t skip = i == first ? offset : 0;
      pieces[count].iov_base = chunks[i].bytes.get() + skip;
      pieces[count].iov_len = chunks[i].size - skip;
    }
    msghdr message{};
    message.msg_iov = pieces;
    message.msg_iovlen = static_cast<size_t>(count);
    const ssize_t n = sendmsg(to_, &message, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno != EAGAIN || !waitFor(to_, POLLOUT)) return false;
      continue;
    }
    for (size_t done = static_cast<size_t>(n); done > 0;) {
      const size_t rest = chunks[first].size - offset;
      if (done < rest) {
        offset += done;
        break;
      }
      done -= rest;
      ++first;
      offset = 0;
    }
    while (first < chunks.size() && chunks[first].size == offset) {
      ++first;
      offset = 0;
    }
  }
  return true;
}

}  // namespace testbed
