// The datagram endpoint's own UDP socket on loopback. The peer is the
// sender of the last datagram. Datagrams are taken in batches (recvmmsg)
// and, inside a batch, held and sent together: runs of one size to one
// address leave as one segmented send (UDP_SEGMENT) where the kernel takes
// it, else one datagram per send.
#ifndef TESTBED_GATEWAY_UDP_LINK_H_
#define TESTBED_GATEWAY_UDP_LINK_H_

#include <event2/event.h>
#include <netinet/in.h>

#include <string>
#include <utility>
#include <vector>

#include "datagram_link.h"

namespace gateway {

class UdpLink : public DatagramLink {
 public:
  explicit UdpLink(event_base* base) : base_(base) {}
  ~UdpLink() override;
  UdpLink(const UdpLink&) = delete;
  UdpLink& operator=(const UdpLink&) = delete;

  bool open(Receiver receiver, std::string* error) override;
  int port() const override { return port_; }
  void send(const std::string& datagram) override;
  void beginBatch() override { batchDepth_++; }
  void endBatch() override;

 private:
  // Held sends leave once this many wait.
  static constexpr size_t kBatch = 64;
  static void onReadable(evutil_socket_t fd, short, void* self);
  bool sameGroup(size_t first, size_t next, size_t bytes) const;
  void flush();

  event_base* base_;
  Receiver receiver_;
  int fd_ = -1;
  int port_ = 0;
  event* readEvent_ = nullptr;
  bool hasPeer_ = false;
  sockaddr_in peer_{};
  int batchDepth_ = 0;  // batches nest: the outermost end sends
  bool udpSegments_ = true;
  std::vector<std::pair<std::string, sockaddr_in>> outbox_;
  std::vector<char> receiveBuffers_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_UDP_LINK_H_
