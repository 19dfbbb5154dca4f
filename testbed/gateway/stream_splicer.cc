#include "stream_splicer.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace gateway {

namespace {

const size_t kHighWater = 1 << 20;

// Closing with a zero linger makes the kernel send RST instead of FIN.
void abortSocket(evutil_socket_t fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

// Two bufferevents copying into each other; ends when either side ends and
// what it sent has been written to the other.
class StreamSplicer::Splice {
 public:
  Splice(StreamSplicer* owner, bufferevent* stream, bufferevent* device)
      : owner_(owner), stream_(stream), device_(device) {
    for (bufferevent* b : {stream_, device_}) {
      bufferevent_setcb(b, &Splice::onRead, &Splice::onWrite, &Splice::onEvent, this);
      bufferevent_enable(b, EV_READ | EV_WRITE);
    }
  }
  ~Splice() {
    bufferevent_free(stream_);
    bufferevent_free(device_);
  }
  void abort() { abortSocket(bufferevent_getfd(stream_)); }

 private:
  bufferevent* other(bufferevent* b) { return b == stream_ ? device_ : stream_; }

  static void onRead(bufferevent* b, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    bufferevent* to = s->other(b);
    evbuffer_add_buffer(bufferevent_get_output(to), bufferevent_get_input(b));
    if (evbuffer_get_length(bufferevent_get_output(to)) > kHighWater) bufferevent_disable(b, EV_READ);
  }

  static void onWrite(bufferevent* b, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    if (s->ending_) {
      if (evbuffer_get_length(bufferevent_get_output(b)) == 0) s->owner_->finished(s);
      return;
    }
    if (evbuffer_get_length(bufferevent_get_output(b)) < kHighWater / 2) bufferevent_enable(s->other(b), EV_READ);
  }

  static void onEvent(bufferevent* b, short what, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    if (what & BEV_EVENT_CONNECTED) return;
    if (s->ending_ || !(what & BEV_EVENT_EOF)) {
      s->owner_->finished(s);
      return;
    }
    // One side ended: pass on what it sent, then end both.
    onRead(b, arg);
    s->ending_ = true;
    bufferevent* to = s->other(b);
    bufferevent_disable(b, EV_READ);
    if (evbuffer_get_length(bufferevent_get_output(to)) == 0) s->owner_->finished(s);
  }

  StreamSplicer* owner_;
  bufferevent* stream_;
  bufferevent* device_;
  bool ending_ = false;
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
  bufferevent* stream = bufferevent_socket_new(base_, fd, BEV_OPT_CLOSE_ON_FREE);
  if (!devicePorts_.count(port)) {
    ownPort_(stream, port);
    return;
  }
  // Made here, outside the namespace: the device program listens there.
  bufferevent* device = bufferevent_socket_new(base_, -1, BEV_OPT_CLOSE_ON_FREE);
  sockaddr_in address;
  memset(&address, 0, sizeof address);
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  Splice* splice = new Splice(this, stream, device);
  splices_.insert(splice);
  if (bufferevent_socket_connect(device, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) finished(splice);
}

void StreamSplicer::finished(Splice* splice) {
  if (splices_.erase(splice)) delete splice;
}

}  // namespace gateway
