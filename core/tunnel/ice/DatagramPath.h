// The seam under an ICE tunnel's datagrams: how one datagram reaches the
// gateway. The ICE agent's selected pair is one path; a plain UDP socket
// pair is another. Received datagrams are handed to the tunnel by the path's
// owner (TunnelViaICEDatagrams::onDatagram).
#ifndef CORE_TUNNEL_ICE_DATAGRAMPATH_H_
#define CORE_TUNNEL_ICE_DATAGRAMPATH_H_

#include <cstddef>
#include <cstdint>

struct OutgoingDatagram {
  const std::uint8_t* data;
  std::size_t length;
};

class DatagramPath {
 public:
  virtual ~DatagramPath() = default;
  // Sends one datagram: the bytes sent, or a negative value when it could
  // not be sent now. Called with the tunnel's send lock held.
  virtual int send(const std::uint8_t* data, std::size_t length) = 0;
  // Sends datagrams in order and returns how many of them, from the first,
  // left; it stops at the first one it cannot send now, and none after it
  // leaves. A path that can sends them in one system call. Called with the
  // tunnel's send lock held.
  virtual std::size_t sendBatch(const OutgoingDatagram* datagrams, std::size_t count) {
    std::size_t sent = 0;
    while (sent < count && send(datagrams[sent].data, datagrams[sent].length) >= 0) ++sent;
    return sent;
  }
};

#endif  // CORE_TUNNEL_ICE_DATAGRAMPATH_H_
