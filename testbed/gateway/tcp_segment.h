// TCP segments as the tunnel carries them (no IP header) and the IPv4
// packets the TUN device speaks: reading a segment's header and options,
// wrapping a segment in an IPv4 header, taking one out of a packet.
// Every length is checked against the bytes actually there.
#ifndef TESTBED_GATEWAY_TCP_SEGMENT_H_
#define TESTBED_GATEWAY_TCP_SEGMENT_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace gateway {

struct TcpSegment {
  static const size_t kHeader = 20;
  static const size_t kMaxPacket = 65535;

  uint16_t sourcePort = 0;
  uint16_t destinationPort = 0;
  uint32_t sequence = 0;
  uint32_t acknowledgement = 0;
  size_t payload = 0;    // bytes after the header and options
  uint8_t flags = 0;
  uint16_t window = 0;
  int mss = -1;          // options of a SYN; -1 when absent
  int windowScale = -1;

  bool fin() const { return (flags & 0x01) != 0; }
  bool syn() const { return (flags & 0x02) != 0; }
  bool rst() const { return (flags & 0x04) != 0; }
  bool ack() const { return (flags & 0x10) != 0; }

  // False when the bytes are no TCP segment (short, data offset beyond it).
  bool read(const uint8_t* bytes, size_t length);
};

// The bare header (no checksum) a closed port answers `s` with: RST with
// the sequence number it acknowledged, else RST and ACK of what it
// occupied; empty for a reset, which is never answered.
std::string resetFor(const TcpSegment& s);

// IPv4 packet (20-byte header, TTL 64) carrying the segment from `source`
// to `destination` (network byte order); empty when it would be too long.
std::string wrapInIpv4(uint32_t source, uint32_t destination, const uint8_t* segment, size_t length);

// The source address and TCP segment of an IPv4 packet; false when it is
// none (another version or protocol, bad lengths).
bool unwrapIpv4(const uint8_t* packet, size_t length, uint32_t* source, const uint8_t** segment,
                size_t* segmentLength);

// Sets the TCP checksum of `segment` (header and payload, `length` bytes)
// over the pseudo-header of source and destination (network byte order).
void setTcpChecksum(uint32_t source, uint32_t destination, uint8_t* segment, size_t length);

// Adjusts the segment's checksum for one pseudo-header address that
// changes from `from` to `to` (network byte order), without reading the
// rest: a segment that was damaged stays damaged.
void moveTcpChecksum(uint8_t* segment, uint32_t from, uint32_t to);

}  // namespace gateway

#endif  // TESTBED_GATEWAY_TCP_SEGMENT_H_
