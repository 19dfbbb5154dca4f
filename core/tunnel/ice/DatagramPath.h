// The seam under an ICE tunnel's datagrams: how one datagram reaches the
// gateway. The ICE agent's selected pair is one path; a plain UDP socket
// pair is another. Received datagrams are handed to the tunnel by the path's
// owner (TunnelViaICEDatagrams::onDatagram).
#ifndef CORE_TUNNEL_ICE_DATAGRAMPATH_H_
#define CORE_TUNNEL_ICE_DATAGRAMPATH_H_

#include <cstddef>
#include <cstdint>

class DatagramPath {
 public:
  virtual ~DatagramPath() = default;
  // Sends one datagram: the bytes sent, or a negative value when it could
  // not be sent now. Called with the tunnel's send lock held.
  virtual int send(const std::uint8_t* data, std::size_t length) = 0;
};

#endif  // CORE_TUNNEL_ICE_DATAGRAMPATH_H_
