// The datagram endpoint's own UDP socket on loopback, made and sent
// through by the ICE library (its batch send segments runs of one size).
// The peer is the sender of the last datagram. Datagrams are taken in
// batches (recvmmsg), and what they bring out is sent in batches too.
// The socket's calls keep no state of their own: another thread hands off
// through it while the loop receives; the peer changes only once settled.
#ifndef TESTBED_GATEWAY_UDP_LINK_H_
#define TESTBED_GATEWAY_UDP_LINK_H_

#include <event2/event.h>

#include <string>
#include <vector>

#include "tarnwick/address.h"
#include "tarnwick/socket/socket.h"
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

 private:
  static void onReadable(evutil_socket_t fd, short, void* self);
  bool reached() const override { return hasPeer_; }
  void handOff(const TarnOutputMessage* messages, unsigned count) override;

  event_base* base_;
  Receiver receiver_;
  TarnSocket* socket_ = nullptr;
  int port_ = 0;
  event* readEvent_ = nullptr;
  bool hasPeer_ = false;
  TarnAddress peer_{};
  std::vector<char> receiveBuffers_;
  std::vector<TarnInputMessage> reads_;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_UDP_LINK_H_
