// The client's TCP segments on their way into the namespace's kernel:
// consecutive data segments of one stream, in order and alike (ACK, maybe
// PSH, no options, the same acknowledgement and window), are joined into
// one packet the TUN device takes whole and the kernel receives as the
// segments they were (GSO, as its own GRO would join them): one write and
// one pass through its TCP for many, and far fewer acknowledgements back.
// Anything else leaves alone, after what is held, so the order holds.
// Invariants: each packet handed on is an IPv4 packet behind its
// VnetHeader; a joined one carries at least two segments, all but the
// last gsoSize long, at most kMaxJoined, within TcpSegment::kMaxPacket.
#ifndef TESTBED_GATEWAY_SEGMENT_COALESCER_H_
#define TESTBED_GATEWAY_SEGMENT_COALESCER_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

#include "vnet_header.h"

namespace gateway {

class SegmentCoalescer {
 public:
  using Write = std::function<void(const VnetHeader& header, const std::string& packet)>;
  static const size_t kMaxJoined = 44;

  explicit SegmentCoalescer(Write write) : write_(std::move(write)) {}

  // A whole TCP segment (checksum valid for source and destination, in
  // network byte order); held or handed on at once.
  void add(uint32_t source, uint32_t destination, std::string segment);
  // Hands on what is held.
  void flush();
  bool holding() const { return joined_ > 0; }

 private:
  Write write_;
  std::string held_;  // TCP header and the payloads joined so far
  uint32_t source_ = 0, destination_ = 0;
  uint32_t next_ = 0;  // the sequence number that continues it
  size_t gsoSize_ = 0, last_ = 0;
  size_t joined_ = 0;
};

}  // namespace gateway

#endif  // TESTBED_GATEWAY_SEGMENT_COALESCER_H_
