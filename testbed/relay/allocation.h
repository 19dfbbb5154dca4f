// A relayed UDP socket on 127.0.0.1 held for one client connection: it
// reports every datagram it receives and fires an expiry callback when the
// granted lifetime passes without a refresh. Destroying it closes the socket.
#ifndef TESTBED_RELAY_ALLOCATION_H_
#define TESTBED_RELAY_ALLOCATION_H_

#include <event2/event.h>
#include <netinet/in.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

namespace relay {

class Allocation {
 public:
  using DatagramHandler = std::function<void(const sockaddr_in& from, const uint8_t* data,
                                             size_t length)>;
  using ExpiryHandler = std::function<void()>;

  // A bound socket with its watch and timer armed, or null.
  // address: the relayed socket's IPv4 address, network order.
  static std::unique_ptr<Allocation> create(event_base* base, uint32_t address,
                                            int lifetimeSeconds, DatagramHandler onDatagram,
                                            ExpiryHandler onExpiry);
  ~Allocation();
  Allocation(const Allocation&) = delete;
  Allocation& operator=(const Allocation&) = delete;

  const sockaddr_in& relayedAddress() const { return relayed_; }
  // Restarts the lifetime.
  void refresh();
  // True when the whole datagram was sent.
  bool sendTo(const sockaddr_in& peer, const uint8_t* data, size_t length);

 private:
  Allocation() = default;
  static void onReadable(evutil_socket_t fd, short what, void* arg);
  static void onTimer(evutil_socket_t fd, short what, void* arg);

  int fd_ = -1;
  int lifetimeSeconds_ = 0;
  sockaddr_in relayed_ = {};
  event* readEvent_ = nullptr;
  event* expiryTimer_ = nullptr;
  DatagramHandler onDatagram_;
  ExpiryHandler onExpiry_;
};

}  // namespace relay

#endif  // TESTBED_RELAY_ALLOCATION_H_
