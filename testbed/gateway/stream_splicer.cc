#include "stream_splicer.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace gateway {

namespace {

// What each direction's pipe holds at most: the kernel moves up to this
// much per wake-up, so a bulk stream is not cut into small pieces.
const int kPipeBytes = 1 << 20;

// Closing with a zero linger makes the kernel send RST instead of FIN.
void abortSocket(evutil_socket_t fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

// Two sockets whose bytes the kernel moves into each other through a pipe
// per direction (splice(2)): no copy through the gateway and no small
// per-wake-up read limit. Ends when either side ends and what it sent has
// been written to the other, or at once on an error.
class StreamSplicer::Splice {
 public:
  Splice(StreamSplicer* owner, evutil_socket_t stream, evutil_socket_t device)
      : owner_(owner), stream_(stream), device_(device) {
    directions_[0].from = stream;
    directions_[0].to = device;
    directions_[1].from = device;
    directions_[1].to = stream;
  }
  ~Splice() {
    for (Direction& d : directions_) {
      for (event* e : {d.readable, d.writable})
        if (e) event_free(e);
      for (int fd : d.pipe)
        if (fd >= 0) close(fd);
    }
    if (connecting_) event_free(connecting_);
    close(stream_);
    close(device_);
  }
  // The device connection is under way: start once it is made.
  bool start(event_base* base) {
    for (Direction& d : directions_) {
      if (pipe2(d.pipe, O_NONBLOCK | O_CLOEXEC) != 0) return false;
      fcntl(d.pipe[1], F_SETPIPE_SZ, kPipeBytes);
      int size = fcntl(d.pipe[1], F_GETPIPE_SZ);
      if (size <= 0) return false;
      d.capacity = static_cast<size_t>(size);
      d.readable = event_new(base, d.from, EV_READ | EV_PERSIST, &Splice::onReadable, this);
      d.writable = event_new(base, d.to, EV_WRITE | EV_PERSIST, &Splice::onWritable, this);
    }
    connecting_ = event_new(base, device_, EV_WRITE, &Splice::onConnected, this);
    return event_add(connecting_, nullptr) == 0;
  }
  void abort() { abortSocket(stream_); }

 private:
  struct Direction {
    evutil_socket_t from = -1, to = -1;
    int pipe[2] = {-1, -1};
    size_t capacity = 0;
    size_t held = 0;  // bytes in the pipe
    bool ended = false;
    event* readable = nullptr;
    event* writable = nullptr;
  };

  static void onConnected(evutil_socket_t fd, short, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return s->owner_->finished(s);
    for (Direction& d : s->directions_) event_add(d.readable, nullptr);
  }

  Direction& directionFrom(evutil_socket_t fd) { return directions_[fd == stream_ ? 0 : 1]; }
  Direction& directionTo(evutil_socket_t fd) { return directions_[fd == device_ ? 0 : 1]; }

  static void onReadable(evutil_socket_t fd, short, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    s->pull(s->directionFrom(fd));
  }

  static void onWritable(evutil_socket_t fd, short, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    s->push(s->directionTo(fd));
  }

  // Socket into pipe, then on at once.
  void pull(Direction& d) {
    while (!d.ended && d.held < d.capacity) {
      ssize_t n = splice(d.from, nullptr, d.pipe[1], nullptr, d.capacity - d.held,
                         SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        d.held += static_cast<size_t>(n);
      } else if (n == 0) {
        d.ended = true;  // pass on what it sent, then end both
        event_del(d.readable);
      } else if (errno == EAGAIN) {
        break;  // nothing more now, or the pipe is full
      } else if (errno != EINTR) {
        return owner_->finished(this);
      }
    }
    push(d);
  }

  // Pipe into socket; reading pauses until the pipe is empty again.
  void push(Direction& d) {
    while (d.held > 0) {
      ssize_t n = splice(d.pipe[0], nullptr, d.to, nullptr, d.held, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
      if (n > 0) {
        d.held -= static_cast<size_t>(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && errno == EAGAIN) {
        break;
      } else {
        return owner_->finished(this);
      }
    }
    if (d.held > 0) {
      // A pipe counts its fill in pages, not bytes: reading on now could
      // find it full while the socket is readable, and spin.
      event_add(d.writable, nullptr);
      event_del(d.readable);
      return;
    }
    event_del(d.writable);
    if (d.ended) return owner_->finished(this);
    event_add(d.readable, nullptr);
  }

  StreamSplicer* owner_;
  evutil_socket_t stream_;
  evutil_socket_t device_;
  event* connecting_ = nullptr;
  Direction directions_[2];
};

StreamSplicer::StreamSplicer(event_base* base, NetNamespace& ns, std::set<int> devicePorts,
                             std::set<int> ownPorts, OwnPort ownPort)
    : base_(base),
      ns_(ns),
      devicePorts_(std::move(devicePorts)),
      ownPorts_(std::move(ownPorts)),
      ownPort_(std::move(ownPort)) {}

StreamSplicer::~StreamSplicer() {
  std::string ignored;
  setRefuse(true, &ignored);
  for (Splice* s : splices_) delete s;
}

bool StreamSplicer::listen(std::string* error) {
  std::set<int> ports = devicePorts_;
  ports.insert(ownPorts_.begin(), ownPorts_.end());
  for (int port : ports) {
    evconnlistener* listener = nullptr;
    ns_.within([&] {
      sockaddr_in address;
      memset(&address, 0, sizeof address);
      address.sin_family = AF_INET;
      address.sin_port = htons(static_cast<uint16_t>(port));
      listener = evconnlistener_new_bind(base_, &StreamSplicer::onAccept, this,
                                         LEV_OPT_CLOSE_ON_FREE | LEV_OPT_REUSEABLE | LEV_OPT_CLOSE_ON_EXEC, 128,
                                         reinterpret_cast<sockaddr*>(&address), sizeof address);
      return listener != nullptr;
    });
    if (!listener) {
      *error = "cannot listen on port " + std::to_string(port) + " in the namespace";
      return false;
    }
    listeners_[listener] = port;
  }
  return true;
}

bool StreamSplicer::setRefuse(bool refuse, std::string* error) {
  if (!refuse) return !listeners_.empty() || listen(error);
  for (auto& l : listeners_) evconnlistener_free(l.first);
  listeners_.clear();
  return true;
}

void StreamSplicer::resetAll() {
  std::set<Splice*> all;
  all.swap(splices_);
  for (Splice* s : all) {
    s->abort();
    delete s;
  }
}

void StreamSplicer::onAccept(evconnlistener* listener, evutil_socket_t fd, sockaddr*, int, void* arg) {
  StreamSplicer* self = static_cast<StreamSplicer*>(arg);
  auto it = self->listeners_.find(listener);
  if (it == self->listeners_.end()) {
    close(fd);
    return;
  }
  self->accept(fd, it->second);
}

void StreamSplicer::accept(evutil_socket_t fd, int port) {
  accepted_++;
  evutil_make_socket_nonblocking(fd);
  if (!devicePorts_.count(port)) {
    ownPort_(bufferevent_socket_new(base_, fd, BEV_OPT_CLOSE_ON_FREE), port);
    return;
  }
  // Made here, outside the namespace: the device program listens there.
  evutil_socket_t device = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (device < 0) {
    close(fd);
    return;
  }
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Splice* splice = new Splice(this, fd, device);
  splices_.insert(splice);
  if ((connect(device, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 && errno != EINPROGRESS) ||
      !splice->start(base_))
    finished(splice);
}

void StreamSplicer::finished(Splice* splice) {
  if (splices_.erase(splice)) delete splice;
}

}  // namespace gateway
