/*
 * Opens an IPv4 stream on the runtime object's event loop and carries its bytes both ways. Control
 * runs from connect through beginConnect, onResolved and openSocket, then onEvent turns libevent's
 * CONNECTED into an open stream with its own read event. Bytes read go through onSocketReadable
 * and takeSocketBytes to onData; bytes written go through doWrite, writeOnLoop and bufferWrite,
 * the last of which the TLS kind replaces. A failure before a socket exists ends in
 * failWithoutTransport, a later one mostly in endStream, and both take self_ before reporting. The
 * mutex covers only the state that other threads touch; the rest belongs to the loop thread.
 */
#include "core/net/ConnectionLibeventSocket.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/event.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <stdexcept>
#include <utility>

#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"

namespace {

// Upper bound of one onData call made by onRead, and the size of its stack buffer.
constexpr int kReadPiece = SocketReader::kPiece;

}  // namespace

ConnectionLibeventSocket::ConnectionLibeventSocket(std::shared_ptr<Tunnel> tunnel)
    : Connection(tunnel) {}

ConnectionLibeventSocket::~ConnectionLibeventSocket() {
  std::shared_ptr<Holder> holder = std::move(holder_);
  event* reader = reader_;
  reader_ = nullptr;
  bufferevent* bev = takeSocketBuffer();
  // The two are tested apart because the TLS kind's destructor may already have taken the buffer
  // while the reader remains. With neither, connect may never have run and env_ may be null, so it
  // must not be used.
  if (bev == nullptr && reader == nullptr) return;
  std::shared_ptr<GlobalEnv> env = env_;
  // The holder goes after the buffer, so no callback can find it deleted.
  env->execute([env, bev, reader, holder] { releaseSocketBuffer(bev, reader); });
}

void ConnectionLibeventSocket::connect(const std::string& host, const std::string& port, int) {
  std::shared_ptr<GlobalEnv> env = GlobalEnv::getInstance();
  // Taken before the lock and the state change: on an object that no shared_ptr owns this throws
  // and leaves the state as it was.
  std::shared_ptr<ConnectionLibeventSocket> self = shared_from_this();
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (state_ != State::kNew && state_ != State::kNoTransport) {
      throw std::logic_error("ConnectionLibeventSocket cannot be used second time to connect!");
    }
    state_ = State::kResolving;
    self_ = self;
    env_ = env;
  }
  env->execute([self, host, port] { self->beginConnect(host, port); });
}

void ConnectionLibeventSocket::beginConnect(const std::string& host, const std::string& port) {
  host_ = host;
  // close may have run before this task did. closed_ is never reset, so a connect after close also
  // ends here, silently because the text is empty.
  if (closed()) {
    failWithoutTransport("");
    return;
  }
  std::uint16_t portNumber = 0;
  if (!parsePort(port, &portNumber)) {
    failWithoutTransport("invalid port " + port);
    return;
  }
  // The callback's own reference keeps the object alive through the lookup even when close has
  // dropped self_.
  std::shared_ptr<ConnectionLibeventSocket> self = shared_from_this();
  HostResolver::resolveIPv4(loopEnv(), host,
                            [self, portNumber](HostResolver::Outcome outcome, in_addr address) {
                              self->onResolved(outcome, address, portNumber);
                            });
}

void ConnectionLibeventSocket::onResolved(HostResolver::Outcome outcome, in_addr address,
                                          std::uint16_t port) {
  switch (outcome) {
    case HostResolver::Outcome::kAbandoned:
      // The loop is gone: nothing to report on, nothing to keep alive for.
      setState(State::kNoTransport);
      takeSelf();
      return;
    case HostResolver::Outcome::kFailed:
      failWithoutTransport(closed() ? "" : "cannot resolve hostname " + host_);
      return;
    case HostResolver::Outcome::kResolved:
      if (closed()) {
        failWithoutTransport("");
        return;
      }
      openSocket(address, port);
      return;
  }
}

// The state is reset and self_ taken before the report, so an error handler may call connect again
// at once: the new attempt sets self_ anew and nothing here clears it afterwards. The local
// reference keeps the object alive until raiseError returns.
void ConnectionLibeventSocket::failWithoutTransport(const std::string& text) {
  pendingOutput_.clear();
  setState(State::kNoTransport);
  std::shared_ptr<ConnectionLibeventSocket> self = takeSelf();
  if (!text.empty()) raiseError(text);
}

void ConnectionLibeventSocket::openSocket(in_addr address, std::uint16_t port) {
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(port);
  target.sin_addr = address;

  // Our own socket, not the one libevent's connect would make: a child
  // process started meanwhile must not hold the connection open.
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  // With close-on-free the bufferevent owns the descriptor once it is created; if creation fails
  // the descriptor is still ours to close.
  bev_ = fd < 0 ? nullptr : bufferevent_socket_new(loopEnv()->getEventBase(), fd, BEV_OPT_CLOSE_ON_FREE);
  if (bev_ == nullptr) {
    if (fd >= 0) ::close(fd);
    pendingOutput_.clear();
    setState(State::kEnded);
    std::shared_ptr<ConnectionLibeventSocket> self = takeSelf();
    raiseError(kSocketError);
    return;
  }
  setState(State::kConnecting);
  // libevent gets the holder's raw pointer, so holder_ must outlive the callbacks. It refers to
  // the connection without being the connection, which lets a late callback notice that its target
  // is gone.
  holder_ = Holder::create(shared_from_this());
  bufferevent_setcb(bev_, &socketReadTrampoline, nullptr, &socketEventTrampoline, holder_.get());
  bufferevent_enable(bev_, EV_READ | EV_WRITE);
  // Bytes queued before the connection is up wait in the bufferevent's output, so they leave ahead
  // of anything the connected handler writes.
  if (!pendingOutput_.empty()) {
    std::string pending;
    pending.swap(pendingOutput_);
    writeOnLoop(pending.data(), static_cast<int>(pending.size()));
  }
  if (bufferevent_socket_connect(bev_, reinterpret_cast<sockaddr*>(&target), sizeof target) < 0) {
    // Failed before any event was scheduled (no socket, no route...).
    endStream(bev_, kSocketError);
    return;
  }
  // A request's head and body go out in separate writes; with Nagle's rule
  // the body's last segment would wait for the peer's delayed ACK of the
  // head (about 40 ms per request).
  const int on = 1;
  setsockopt(bufferevent_getfd(bev_), IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

void ConnectionLibeventSocket::close() {
  clearEventHandler();
  // Declared outside the locked block so that it is released after the mutex. If it is the last
  // reference, the destructor runs then and not while mutex_ is held.
  std::shared_ptr<ConnectionLibeventSocket> self;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    self.swap(self_);
  }
}

bool ConnectionLibeventSocket::isRegularSocket() { return true; }

void ConnectionLibeventSocket::pauseReading(bool paused) {
  runOnLoop([this, paused] { applyReadPause(paused); });
}

void ConnectionLibeventSocket::applyReadPause(bool paused) {
  if (paused == readingPaused_) return;
  readingPaused_ = paused;
  if (reader_ != nullptr) {
    if (paused) {
      event_del(reader_);
    } else {
      event_add(reader_, nullptr);
      // Bytes that arrived meanwhile raise no new edge for a level event,
      // but the socket stays readable, so the event fires on its own.
    }
    return;
  }
  // Before there is a socket only the flag is kept; startDirectRead looks at it once the
  // connection is up.
  if (bev_ == nullptr) return;
  if (paused) {
    bufferevent_disable(bev_, EV_READ);
  } else if (state() == State::kOpen || state() == State::kConnecting) {
    bufferevent_enable(bev_, EV_READ);
  }
}

void ConnectionLibeventSocket::doWrite(const char* data, int length) {
  std::shared_ptr<GlobalEnv> env = loopEnv();
  // Before connect env_ is null; the write still goes to the loop thread, where writeOnLoop
  // reports it as failed.
  if (!env) env = GlobalEnv::getInstance();
  if (env->isLoopThread()) {
    writeOnLoop(data, length);
    return;
  }
  std::shared_ptr<ConnectionLibeventSocket> self = shared_from_this();
  // The caller's bytes need not outlive this call, so a posted write carries its own copy; on the
  // loop thread none is needed.
  std::string copy(data, static_cast<std::size_t>(length));
  env->execute([self, copy] { self->writeOnLoop(copy.data(), static_cast<int>(copy.size())); });
}

void ConnectionLibeventSocket::writeOnLoop(const char* data, int length) {
  if (bev_ == nullptr) {
    if (state() == State::kResolving) {
      pendingOutput_.append(data, static_cast<std::size_t>(length));
    } else {
      raiseError(kWriteFailed);
    }
    return;
  }
  if (bufferWrite(data, length) < 0) {
    raiseError(kWriteFailed);
    return;
  }
  // Counts bytes accepted into the buffer, not bytes the peer has received. Bytes held while
  // resolving are counted here once, when openSocket passes them on.
  countSent(length);
}

int ConnectionLibeventSocket::bufferWrite(const char* data, int length) {
  return bufferevent_write(bev_, data, static_cast<std::size_t>(length));
}

void ConnectionLibeventSocket::onRead(bufferevent* bev) {
  evbuffer* input = bufferevent_get_input(bev);
  if (evbuffer_get_length(input) == 0) return;
  // The input's blocks move to a buffer of this call alone (relinked, not
  // copied) and are handed on where they lie: whatever a handler does to
  // the bufferevent meanwhile, nothing moves the bytes it is reading.
  std::unique_ptr<evbuffer, void (*)(evbuffer*)> taken(evbuffer_new(), &evbuffer_free);
  if (!taken || evbuffer_add_buffer(taken.get(), input) != 0) {
    char piece[kReadPiece];
    int n;
    while ((n = evbuffer_remove(input, piece, sizeof piece)) > 0) onData(piece, n);
    return;
  }
  evbuffer_iovec block;
  while (evbuffer_peek(taken.get(), -1, nullptr, &block, 1) > 0 && block.iov_len > 0) {
    // A block longer than kReadPiece is split: kReadPiece + 10 bytes give one call with kReadPiece
    // and one with 10. The drain follows onData because it may free the memory being read.
    const std::size_t length = std::min<std::size_t>(block.iov_len, kReadPiece);
    onData(static_cast<const char*>(block.iov_base), static_cast<int>(length));
    evbuffer_drain(taken.get(), length);
  }
}

void ConnectionLibeventSocket::onEvent(bufferevent* bev, short events) {
  if (events & BEV_EVENT_CONNECTED) {
    setState(State::kOpen);
    // Runs before the report, so a handshake started from the connected handler finds
    // readsDirectly() true and leaves the socket's reads to the reader.
    startDirectRead(bev);
    raiseConnected();
    return;
  }
  if (events & BEV_EVENT_ERROR) {
    endStream(bev, kSocketError);  // also when EOF came with it
  } else if (events & BEV_EVENT_EOF) {
    endStream(bev, "");
  }
}

void ConnectionLibeventSocket::startDirectRead(bufferevent* bev) {
  evutil_socket_t fd = bufferevent_getfd(bev);
  if (fd < 0 || reader_ != nullptr) return;
  reader_ = event_new(bufferevent_get_base(bev), fd, EV_READ | EV_PERSIST, &directReadTrampoline,
                      holder_.get());
  if (reader_ == nullptr) return;  // the bufferevent keeps reading
  bufferevent_disable(bev, EV_READ);
  onRead(bev);  // anything it took already goes first
  // Reading may have been paused earlier or by a handler during onRead above. The reader then
  // exists but is not armed, and applyReadPause arms it later.
  if (!readingPaused_) event_add(reader_, nullptr);
}

void ConnectionLibeventSocket::onSocketReadable() {
  if (reader_ == nullptr || bev_ == nullptr) return;
  // The second function says whether reading may go on; it turns false as soon as a delivery
  // pauses reading or ends the stream.
  SocketReader::Outcome outcome = SocketReader::drain(
      event_get_fd(reader_), [this](const char* data, int length) { takeSocketBytes(data, length); },
      [this] { return reader_ != nullptr && bev_ != nullptr && !readingPaused_; });
  // A delivery may have ended the stream or handed reading back.
  if (reader_ == nullptr || bev_ == nullptr) return;
  socketReadsDone(outcome);
}

void ConnectionLibeventSocket::takeSocketBytes(const char* data, int length) { onData(data, length); }

// kWaiting matches neither test: the persistent read event stays in place for the next bytes.
void ConnectionLibeventSocket::socketReadsDone(SocketReader::Outcome outcome) {
  if (outcome == SocketReader::Outcome::kEnd) {
    endStream(bev_, "");
  } else if (outcome == SocketReader::Outcome::kError) {
    endStream(bev_, kSocketError);
  }
}

void ConnectionLibeventSocket::holdDirectRead() {
  // Only disarmed, not freed: reader_ stays set, so readsDirectly() still holds until endStream.
  if (reader_ != nullptr) event_del(reader_);
}

// bev may be the TLS filter rather than bev_. Nothing is freed here but the reader, since callers
// up the stack may still be using the buffer; the destructor releases it. Clearing reader_ is what
// tells onSocketReadable that the stream ended under it.
void ConnectionLibeventSocket::endStream(bufferevent* bev, const std::string& errorText) {
  if (reader_ != nullptr) {
    event_free(reader_);
    reader_ = nullptr;
  }
  bufferevent_setcb(bev, nullptr, nullptr, nullptr, nullptr);
  bufferevent_disable(bev, EV_READ | EV_WRITE);
  setState(State::kEnded);
  std::shared_ptr<ConnectionLibeventSocket> self = takeSelf();  // released after the report
  if (errorText.empty()) {
    raiseDisconnected();
  } else {
    raiseError(errorText);
  }
}

void ConnectionLibeventSocket::runOnLoop(std::function<void()> fn) {
  std::shared_ptr<GlobalEnv> env = loopEnv();
  if (!env) env = GlobalEnv::getInstance();
  if (env->isLoopThread()) {
    fn();
    return;
  }
  // fn usually captures a bare this, so the posted task must hold a reference. The direct call
  // above relies on the caller's.
  std::shared_ptr<ConnectionLibeventSocket> self = shared_from_this();
  env->execute([self, fn] { fn(); });
}

void ConnectionLibeventSocket::socketReadTrampoline(bufferevent* bev, void* arg) {
  // The locked reference keeps the connection alive until onRead returns, even if a handler drops
  // the user's last one.
  std::shared_ptr<ConnectionLibeventSocket> self = static_cast<Holder*>(arg)->lock();
  if (!self) return;
  callGuarded([&self, bev] { self->onRead(bev); }, "connection read");
}

void ConnectionLibeventSocket::socketEventTrampoline(bufferevent* bev, short events, void* arg) {
  std::shared_ptr<ConnectionLibeventSocket> self = static_cast<Holder*>(arg)->lock();
  if (!self) return;
  callGuarded([&self, bev, events] { self->onEvent(bev, events); }, "connection event");
}

void ConnectionLibeventSocket::directReadTrampoline(int, short, void* arg) {
  std::shared_ptr<ConnectionLibeventSocket> self = static_cast<Holder*>(arg)->lock();
  if (!self) return;
  callGuarded([&self] { self->onSocketReadable(); }, "connection read");
}

// Static, working only on the pointers handed over, because the connection itself may be gone when
// the posted task runs.
void ConnectionLibeventSocket::releaseSocketBuffer(bufferevent* bev, event* reader) {
  if (reader != nullptr) event_free(reader);  // before the socket closes
  if (bev == nullptr) return;
  bufferevent_disable(bev, EV_READ | EV_WRITE);
  bufferevent_setcb(bev, nullptr, nullptr, nullptr, nullptr);
  evutil_socket_t fd = bufferevent_getfd(bev);
  // shutdown acts on the connection and not just on this descriptor, so the peer sees the end even
  // if another process holds a copy.
  if (fd >= 0) shutdown(fd, SHUT_RDWR);
  bufferevent_free(bev);  // closes the socket
}

bufferevent* ConnectionLibeventSocket::takeSocketBuffer() {
  bufferevent* bev = bev_;
  // Cleared so that the base destructor does not free a buffer the TLS kind has taken.
  bev_ = nullptr;
  return bev;
}

std::shared_ptr<GlobalEnv> ConnectionLibeventSocket::loopEnv() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return env_;
}

bool ConnectionLibeventSocket::parsePort(const std::string& text, std::uint16_t* port) {
  // Five digits reach at most 99999, so value cannot overflow. "00080" gives 80, while "000080" is
  // refused for its length and "65536" by the range test below; on refusal *port is left
  // unwritten.
  if (text.empty() || text.size() > 5) return false;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value < 1 || value > 65535) return false;
  *port = static_cast<std::uint16_t>(value);
  return true;
}

ConnectionLibeventSocket::State ConnectionLibeventSocket::state() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return state_;
}

void ConnectionLibeventSocket::setState(State state) {
  std::lock_guard<std::mutex> lock(mutex_);
  state_ = state;
}

bool ConnectionLibeventSocket::closed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

// Handing the reference back lets the caller choose when it dies, which is after the mutex is
// unlocked and, where there is a report, after that too.
std::shared_ptr<ConnectionLibeventSocket> ConnectionLibeventSocket::takeSelf() {
  std::shared_ptr<ConnectionLibeventSocket> self;
  std::lock_guard<std::mutex> lock(mutex_);
  self.swap(self_);
  return self;
}

void registerConnectionLibeventSocket() {
  using Registra =
      papa::registra<Connection, ConnectionLibeventSocket, std::string, 1, std::shared_ptr<Tunnel>>;
  static Registra byClass("ConnectionLibeventSocket");
  static Registra http("http");
  static Registra telnet("telnet");
}
