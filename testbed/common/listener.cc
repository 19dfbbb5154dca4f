#include "listener.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <event2/bufferevent_ssl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "peer_tcp.h"

namespace testbed {

namespace {

// What the socket under a TLS connection writes or reads in one call.
const size_t kTlsSocketWrite = 256 * 1024;

void onSocketQueue(evbuffer* queue, const evbuffer_cb_info* change, void* connection);

void endReleased(bufferevent* connection) {
  evbuffer_remove_cb(bufferevent_get_output(bufferevent_get_underlying(connection)), &onSocketQueue, connection);
  bufferevent_free(connection);
}

void onSocketQueue(evbuffer* queue, const evbuffer_cb_info* change, void* connection) {
  if (change->n_deleted > 0 && evbuffer_get_length(queue) == 0) endReleased(static_cast<bufferevent*>(connection));
}

// The socket's failure, or its write time-out, reaches the filter.
void onReleasedEvent(bufferevent* connection, short what, void*) {
  if (!(what & BEV_EVENT_CONNECTED)) endReleased(connection);
}

}  // namespace

void releaseConnection(bufferevent* connection) {
  bufferevent* socket = bufferevent_get_underlying(connection);
  if (socket == nullptr || evbuffer_get_length(bufferevent_get_output(socket)) == 0) {
    bufferevent_free(connection);
    return;
  }
  // The filter stays, and its socket with it, until the queue is out. A
  // filter freed inside one of its callbacks (libevent runs them deferred,
  // holding a reference) goes only once that callback is over, and going
  // it clears its socket's callbacks: a socket kept past it was left open,
  // watched by nothing.
  bufferevent_setcb(connection, nullptr, nullptr, &onReleasedEvent, nullptr);
  bufferevent_disable(connection, EV_READ);
  evbuffer_add_cb(bufferevent_get_output(socket), &onSocketQueue, connection);
  timeval linger{kLingerMs / 1000, (kLingerMs % 1000) * 1000};
  bufferevent_set_timeouts(socket, nullptr, &linger);
  bufferevent_enable(socket, EV_WRITE);
}

bool parseFault(const std::string& text, Fault* fault) {
  if (text == "none") *fault = Fault::kNone;
  else if (text == "refused") *fault = Fault::kRefused;
  else if (text == "closed") *fault = Fault::kClosed;
  else if (text == "blackholed") *fault = Fault::kBlackholed;
  else return false;
  return true;
}

Listener::Listener(event_base* base, std::string name, Security security, SSL_CTX* tls,
                   Accepted accepted)
    : base_(base), name_(std::move(name)), security_(security), tlsContext_(tls),
      accepted_cb_(std::move(accepted)) {}

Listener::~Listener() {
  dropHeld();
  for (event* e : peeking_) {
    close(event_get_fd(e));
    event_free(e);
  }
  if (listener_) evconnlistener_free(listener_);
  if (reserved_ >= 0) close(reserved_);
}

bool Listener::open(const std::string& host, int port, std::string* error) {
  host_ = host;
  port_ = port;
  return bind(error);
}

bool Listener::bind(std::string* error) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1) {
    *error = "not an IPv4 address: " + host_;
    return false;
  }
  listener_ = evconnlistener_new_bind(base_, &Listener::onAccept, this,
                                      LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE |
                                          LEV_OPT_REUSEABLE_PORT | LEV_OPT_CLOSE_ON_EXEC,
                                      128, reinterpret_cast<sockaddr*>(&address), sizeof address);
  if (!listener_) {
    *error = name_ + ": cannot listen on " + host_ + ":" + std::to_string(port_);
    return false;
  }
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  getsockname(evconnlistener_get_fd(listener_), reinterpret_cast<sockaddr*>(&bound), &length);
  port_ = ntohs(bound.sin_port);
  return true;
}

// A bound socket that does not listen: connects to the port are refused,
// and neither the system nor another test can hand the port out meanwhile.
// Shares the port with the listener through SO_REUSEPORT.
bool Listener::reservePort() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  int on = 1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port_));
  if (setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &on, sizeof on) != 0 ||
      inet_pton(AF_INET, host_.c_str(), &address.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return false;
  }
  reserved_ = fd;
  return true;
}

bool Listener::setFault(Fault fault) {
  bool ok = true;
  if (fault == Fault::kRefused && listener_) {
    ok = reserved_ >= 0 || reservePort();
    evconnlistener_free(listener_);
    listener_ = nullptr;
  }
  if (fault != Fault::kBlackholed) dropHeld();
  fault_ = fault;
  std::string error;
  if (fault != Fault::kRefused && !listener_) ok = bind(&error);
  if (listener_ && reserved_ >= 0) {
    close(reserved_);
    reserved_ = -1;
  }
  return ok;
}

void Listener::dropHeld() {
  for (bufferevent* bev : held_) bufferevent_free(bev);
  held_.clear();
}

void Listener::onAccept(evconnlistener*, evutil_socket_t fd, sockaddr*, int, void* arg) {
  Listener* self = static_cast<Listener*>(arg);
  self->accepted_++;
  if (self->fault_ == Fault::kClosed) {
    close(fd);
    return;
  }
  if (self->fault_ == Fault::kBlackholed) {
    bufferevent* bev = bufferevent_socket_new(self->base_, fd, BEV_OPT_CLOSE_ON_FREE);
    bufferevent_setcb(bev, &Listener::onHeldRead, nullptr, &Listener::onHeldEvent, self);
    bufferevent_enable(bev, EV_READ);
    self->held_.insert(bev);
    return;
  }
  if (self->security_ == Security::kAuto) {
    // Decide once the first byte is there; the client speaks first.
    event* e = event_new(self->base_, fd, EV_READ, &Listener::onFirstByte, self);
    self->peeking_.insert(e);
    event_add(e, nullptr);
    return;
  }
  self->handOn(fd, self->security_ == Security::kTls);
}

void Listener::onFirstByte(evutil_socket_t fd, short, void* arg) {
  Listener* self = static_cast<Listener*>(arg);
  for (auto it = self->peeking_.begin(); it != self->peeking_.end(); ++it) {
    if (event_get_fd(*it) == fd) {
      event_free(*it);
      self->peeking_.erase(it);
      break;
    }
  }
  unsigned char first = 0;
  ssize_t n = recv(fd, &first, 1, MSG_PEEK);
  if (n <= 0) {
    close(fd);
    return;
  }
  self->handOn(fd, first == 0x16);  // TLS handshake record
}

void Listener::handOn(evutil_socket_t fd, bool tls) {
  evutil_make_socket_nonblocking(fd);
  setPeerTcp(fd);
  bufferevent* bev;
  if (tls) {
    // Over its own socket the TLS layer writes each 16 KiB record with a
    // system call; as a filter its records gather in the socket's queue
    // and leave many at a time.
    SSL* ssl = SSL_new(tlsContext_);
    bufferevent* socket = bufferevent_socket_new(base_, fd, BEV_OPT_CLOSE_ON_FREE);
    bev = socket ? bufferevent_openssl_filter_new(base_, socket, ssl, BUFFEREVENT_SSL_ACCEPTING, BEV_OPT_CLOSE_ON_FREE)
                 : nullptr;
    if (!socket) SSL_free(ssl);
    if (socket && !bev) return;  // a failed filter frees the socket (and closes it)
    if (bev) {
      bufferevent_set_max_single_write(socket, kTlsSocketWrite);
      bufferevent_set_max_single_read(socket, kTlsSocketWrite);
      // Records are made while the socket's queue holds less than a write;
      // beyond that they would only wait, in fresh memory.
      bufferevent_setwatermark(socket, EV_WRITE, kTlsSocketWrite / 2, kTlsSocketWrite);
    }
  } else {
    bev = bufferevent_socket_new(base_, fd, BEV_OPT_CLOSE_ON_FREE);
  }
  if (!bev) {
    close(fd);
    return;
  }
  accepted_cb_(bev, tls);
}

void Listener::onHeldRead(bufferevent* bev, void*) {
  evbuffer_drain(bufferevent_get_input(bev), evbuffer_get_length(bufferevent_get_input(bev)));
}

void Listener::onHeldEvent(bufferevent* bev, short, void* arg) {
  Listener* self = static_cast<Listener*>(arg);
  self->held_.erase(bev);
  bufferevent_free(bev);
}

}  // namespace testbed
