#include "stream_splicer.h"

#include <arpa/inet.h>
#include <event2/buffer.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "loopback_address.h"
#include "peer_tcp.h"
#include "socket_pump.h"

namespace gateway {

namespace {

// Closing with a zero linger makes the kernel send RST instead of FIN.
void abortSocket(evutil_socket_t fd) {
  linger l = {1, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
}

}  // namespace

// Two sockets whose bytes the kernel moves into each other, a pump per
// direction. Ends when either side ends and what it sent has been written
// to the other, or at once on an error.
class StreamSplicer::Splice {
 public:
  Splice(StreamSplicer* owner, evutil_socket_t stream, evutil_socket_t device)
      : owner_(owner), stream_(stream), device_(device) {}
  ~Splice() {
    pumps_[0].reset();
    pumps_[1].reset();
    if (connecting_) event_free(connecting_);
    close(stream_);
    close(device_);
  }
  // The device connection is under way: start once it is made.
  bool start(event_base* base) {
    auto ended = [this](testbed::SocketPump::End) { owner_->finished(this); };
    pumps_[0].reset(new testbed::SocketPump(base, stream_, device_, ended));
    pumps_[1].reset(new testbed::SocketPump(base, device_, stream_, ended));
    for (auto& p : pumps_)
      if (!p->open()) return false;
    connecting_ = event_new(base, device_, EV_WRITE, &Splice::onConnected, this);
    return event_add(connecting_, nullptr) == 0;
  }
  void abort() { abortSocket(stream_); }

 private:
  static void onConnected(evutil_socket_t fd, short, void* arg) {
    Splice* s = static_cast<Splice*>(arg);
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) return s->owner_->finished(s);
    s->pumps_[1]->start(testbed::SocketPump::kNoLimit);
    s->pumps_[0]->start(testbed::SocketPump::kNoLimit);
  }

  StreamSplicer* owner_;
  evutil_socket_t stream_;
  evutil_socket_t device_;
  event* connecting_ = nullptr;
  std::unique_ptr<testbed::SocketPump> pumps_[2];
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
    // The streams ending here send as the devices' own; the namespace's
    // default may not have taken (peer_tcp.h).
    testbed::setPeerCongestionControl(evconnlistener_get_fd(listener));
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
  // The stream's own end is where the client's stack sent it.
  sockaddr_in address;
  socklen_t length = sizeof address;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 || address.sin_family != AF_INET) {
    abortSocket(fd);
    close(fd);
    return;
  }
  if (!isLoopbackAddress(address.sin_addr.s_addr)) address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // Made here, outside the namespace: the device program listens there.
  evutil_socket_t device = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (device < 0) {
    close(fd);
    return;
  }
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
