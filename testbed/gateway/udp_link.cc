#include "udp_link.h"

#include <sys/socket.h>

#include <cerrno>
#include <cstring>

namespace gateway {

namespace {

const int kSocketBuffer = 8 << 20;
const size_t kMaxDatagram = 65536;
// Datagrams taken per wake-up, as many as the ICE agent takes: the records
// among them are opened together on the pool. The client's stack grows its
// window by all an acknowledgement covers, so the fewer acknowledgements of
// larger batches cost an upload nothing, while 16 a wake-up left much of a
// sealed upload's window waiting in this socket (a quarter slower).
const size_t kReceiveBatch = 64;

}  // namespace

UdpLink::~UdpLink() {
  if (readEvent_) event_free(readEvent_);
  tarn_socket_free(socket_);
}

bool UdpLink::open(Receiver receiver, std::string* error) {
  receiver_ = std::move(receiver);
  TarnAddress loopback;
  tarn_address_init(&loopback);
  if (!tarn_address_set_from_string(&loopback, "127.0.0.1") ||
      (socket_ = tarn_socket_new_udp(&loopback)) == nullptr) {
    *error = std::string("cannot open the datagram socket: ") + strerror(errno);
    return false;
  }
  // Bulk transfers arrive in bursts faster than one loop pass drains them.
  setsockopt(socket_->fileno, SOL_SOCKET, SO_RCVBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
  setsockopt(socket_->fileno, SOL_SOCKET, SO_SNDBUFFORCE, &kSocketBuffer, sizeof kSocketBuffer);
  port_ = static_cast<int>(tarn_address_get_port(&socket_->addr));
  receiveBuffers_.resize(kReceiveBatch * kMaxDatagram);
  reads_.resize(kReceiveBatch);
  readEvent_ = event_new(base_, socket_->fileno, EV_READ | EV_PERSIST, &UdpLink::onReadable, this);
  return readEvent_ && event_add(readEvent_, nullptr) == 0;
}

void UdpLink::onReadable(evutil_socket_t, short, void* arg) {
  UdpLink* self = static_cast<UdpLink*>(arg);
  for (size_t i = 0; i < kReceiveBatch; i++)
    self->reads_[i] = TarnInputMessage{self->receiveBuffers_.data() + i * kMaxDatagram, kMaxDatagram, {}, 0};
  int n = tarn_socket_recv_batch(self->socket_, self->reads_.data(), kReceiveBatch);
  self->beginBatch();
  for (int i = 0; i < n; i++) {
    const TarnInputMessage& m = self->reads_[i];
    if (!self->hasPeer_ || !tarn_address_equal(&m.from, &self->peer_)) {
      // What is held was meant for the peer it was sent to.
      self->settle();
      self->peer_ = m.from;
      self->hasPeer_ = true;
    }
    self->receiver_(m.buf, m.len);
  }
  self->endBatch();
}

void UdpLink::handOff(const TarnOutputMessage* messages, unsigned count) {
  // A datagram the socket refuses is lost, as one sendto would lose it;
  // those after it still go.
  for (unsigned sent = 0; sent < count;)
    sent += tarn_socket_send_batch(socket_, &peer_, messages + sent, count - sent) + 1;
}

}  // namespace gateway
