// What carries the gateway's datagram endpoint to the client: a UDP socket
// of its own (udp_link.h) or the selected pair of an ICE agent
// (ice_link.h). The endpoint frames, seals and counts; the link only moves
// whole datagrams.
// Invariants: the receiver is called on the event loop's thread, once per
// datagram, never from inside send(); a link sends nothing before it has a
// peer (UDP: nothing heard yet; ICE: no selected pair).
#ifndef TESTBED_GATEWAY_DATAGRAM_LINK_H_
#define TESTBED_GATEWAY_DATAGRAM_LINK_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace gateway {

class DatagramLink {
 public:
  using Receiver = std::function<void(const char* bytes, size_t length)>;

  virtual ~DatagramLink() = default;
  // Starts delivering to the receiver; false and *error when it cannot.
  virtual bool open(Receiver receiver, std::string* error) = 0;
  // The UDP port the client reaches; 0 when the link has none of its own.
  virtual int port() const = 0;
  // One datagram to the peer.
  virtual void send(const std::string& datagram) = 0;
  // Between begin and end, sends may be held and leave together.
  virtual void beginBatch() {}
  virtual void endBatch() {}
  // Hand-offs to the system so far: one per datagram sent alone, one per
  // batch sent together.
  uint64_t handOffs() const { return handOffs_; }

 protected:
  uint64_t handOffs_ = 0;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_DATAGRAM_LINK_H_
