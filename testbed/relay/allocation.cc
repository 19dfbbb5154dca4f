/*
 * Binds one UDP socket and drives it from the event loop: arriving datagrams go to one callback,
 * and a one-shot timer calls another when the lifetime runs out. Creation arms both, refresh()
 * pushes the timer back, and the destructor takes the events down before closing the socket.
 * Sending goes straight to the socket, with no queue.
 */
#include "allocation.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

namespace relay {

// Each early return destroys the partly built object, and the destructor skips whatever is still
// null or -1.
std::unique_ptr<Allocation> Allocation::create(event_base* base, uint32_t address,
                                               int lifetimeSeconds, DatagramHandler onDatagram,
                                               ExpiryHandler onExpiry) {
  std::unique_ptr<Allocation> a(new Allocation());
  a->lifetimeSeconds_ = lifetimeSeconds;
  a->onDatagram_ = std::move(onDatagram);
  a->onExpiry_ = std::move(onExpiry);
  a->fd_ = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (a->fd_ < 0) return nullptr;
  sockaddr_in local = {};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = address;
  socklen_t len = sizeof(a->relayed_);
  // No port is set, so bind picks a free one and getsockname reads it back into relayed_.
  if (bind(a->fd_, reinterpret_cast<sockaddr*>(&local), sizeof(local)) != 0 ||
      getsockname(a->fd_, reinterpret_cast<sockaddr*>(&a->relayed_), &len) != 0) {
    return nullptr;
  }
  a->readEvent_ = event_new(base, a->fd_, EV_READ | EV_PERSIST, &Allocation::onReadable, a.get());
  a->expiryTimer_ = evtimer_new(base, &Allocation::onTimer, a.get());
  if (a->readEvent_ == nullptr || a->expiryTimer_ == nullptr ||
      event_add(a->readEvent_, nullptr) != 0) {
    return nullptr;
  }
  a->refresh();
  return a;
}

Allocation::~Allocation() {
  if (readEvent_ != nullptr) event_free(readEvent_);
  if (expiryTimer_ != nullptr) event_free(expiryTimer_);
  if (fd_ >= 0) close(fd_);
}

void Allocation::refresh() {
  // Adding a pending timer again replaces its deadline: with 600 seconds granted and a refresh at
  // 200, expiry moves to 800.
  timeval tv = {lifetimeSeconds_, 0};
  evtimer_add(expiryTimer_, &tv);
}

bool Allocation::sendTo(const sockaddr_in& peer, const uint8_t* data, size_t length) {
  ssize_t n = sendto(fd_, data, length, 0, reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
  return n >= 0 && static_cast<size_t>(n) == length;
}

void Allocation::onReadable(evutil_socket_t fd, short, void* arg) {
  Allocation* self = static_cast<Allocation*>(arg);
  // Drain a bounded number per wake-up so one busy peer cannot starve the
  // client connections. The datagram handler never destroys the allocation;
  // only the expiry handler may.
  std::vector<uint8_t> buffer(65536);
  for (int i = 0; i < 64; ++i) {
    sockaddr_in from = {};
    socklen_t len = sizeof(from);
    // The buffer exceeds the largest UDP payload, so nothing is truncated; an empty socket returns
    // -1 and ends the loop.
    ssize_t n = recvfrom(fd, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                         &len);
    if (n < 0 || from.sin_family != AF_INET) return;
    self->onDatagram_(from, buffer.data(), static_cast<size_t>(n));
  }
}

void Allocation::onTimer(evutil_socket_t, short, void* arg) {
  Allocation* self = static_cast<Allocation*>(arg);
  // The handler may destroy this allocation: copy it first.
  ExpiryHandler handler = self->onExpiry_;
  handler();
}

}  // namespace relay
