/*
 * Reads, builds and checksums TCP segments and IPv4 packets held as raw bytes, through byte access
 * or memcpy, so the buffers need no alignment. Addresses stay in network byte order throughout,
 * while ports, sequence numbers and lengths are host integers. resetFor() turns what
 * TcpSegment::read() found into a header whose checksum stays zero until setTcpChecksum() fills
 * it.
 */
#include "tcp_segment.h"

#include <arpa/inet.h>

#include <cstring>

namespace gateway {

namespace {

uint16_t be16(const uint8_t* p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
uint32_t be32(const uint8_t* p) { return static_cast<uint32_t>(be16(p)) << 16 | be16(p + 2); }

void put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

void put32(uint8_t* p, uint32_t v) {
  put16(p, static_cast<uint16_t>(v >> 16));
  put16(p + 2, static_cast<uint16_t>(v));
}

uint16_t headerChecksum(const uint8_t* header, size_t length) {
  uint32_t sum = 0;
  for (size_t i = 0; i + 1 < length; i += 2) sum += be16(header + i);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(~sum);
}

// One pass can carry again, hence the loop: 0x1ffff becomes 0x10000, then 1.
uint32_t fold(uint64_t sum) {
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint32_t>(sum);
}

// Ones' complement sum of big-endian 16-bit words, a lone last byte padded,
// folded. The words are added four bytes at a time as they lie in memory:
// the folded sum of byte-swapped words is the byte-swapped sum, and a sum
// per word was most of the gateway's cost per datagram after the AES.
uint32_t wordSum(const uint8_t* bytes, size_t length) {
  uint64_t sum = 0;
  size_t i = 0;
  for (; i + 4 <= length; i += 4) {
    uint32_t word;
    memcpy(&word, bytes + i, 4);
    sum += word;
  }
  uint8_t rest[4] = {0};
  memcpy(rest, bytes + i, length - i);
  uint32_t word;
  memcpy(&word, rest, 4);
  sum += word;
  return ntohs(static_cast<uint16_t>(fold(sum)));
}

}  // namespace

// Needs at least 18 bytes, as the checksum field is written in place, and a length that fits the
// 16 bits it gets here.
void setTcpChecksum(uint32_t source, uint32_t destination, uint8_t* segment, size_t length) {
  uint8_t pseudo[12] = {0};
  memcpy(pseudo, &source, 4);
  memcpy(pseudo + 4, &destination, 4);
  pseudo[9] = 6;
  pseudo[10] = static_cast<uint8_t>(length >> 8);
  pseudo[11] = static_cast<uint8_t>(length);
  segment[16] = segment[17] = 0;
  const uint32_t sum = fold(wordSum(pseudo, sizeof pseudo) + wordSum(segment, length));
  segment[16] = static_cast<uint8_t>(~sum >> 8);
  segment[17] = static_cast<uint8_t>(~sum);
}

void moveTcpChecksum(uint8_t* segment, uint32_t from, uint32_t to) {
  uint8_t was[4], now[4];
  memcpy(was, &from, 4);
  memcpy(now, &to, 4);
  // One's complement update: ~(~checksum + ~old + new), word by word.
  uint64_t sum = static_cast<uint16_t>(~(segment[16] << 8 | segment[17]));
  // With checksum 0x1234 and an address whose low word goes from 1 to 2, the sum is 0x2edca, folds
  // to 0xedcc and is stored as 0x1233: one less for a word one greater.
  for (int i = 0; i < 4; i += 2) {
    sum += static_cast<uint16_t>(~(was[i] << 8 | was[i + 1]));
    sum += static_cast<uint16_t>(now[i] << 8 | now[i + 1]);
  }
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  segment[16] = static_cast<uint8_t>(~sum >> 8);
  segment[17] = static_cast<uint8_t>(~sum);
}

// On false the fields keep their earlier values, as both length checks come before the first
// assignment.
bool TcpSegment::read(const uint8_t* bytes, size_t length) {
  if (length < kHeader) return false;
  // The high four bits count 4-byte words: 0x80 gives 32, so 12 bytes of options.
  size_t dataOffset = static_cast<size_t>(bytes[12] >> 4) * 4;
  if (dataOffset < kHeader || dataOffset > length) return false;
  sourcePort = be16(bytes);
  destinationPort = be16(bytes + 2);
  sequence = be32(bytes + 4);
  acknowledgement = be32(bytes + 8);
  payload = length - dataOffset;
  flags = bytes[13];
  window = be16(bytes + 14);
  mss = windowScale = -1;
  for (size_t i = kHeader; i < dataOffset;) {
    uint8_t kind = bytes[i];
    if (kind == 0) break;
    if (kind == 1) {
      i++;
      continue;
    }
    if (i + 1 >= dataOffset) break;
    size_t size = bytes[i + 1];
    // A size of 0 would keep the loop in place forever. A malformed option ends the parsing, but
    // the segment still counts as read, with the options found before it.
    if (size < 2 || i + size > dataOffset) break;
    if (kind == 2 && size == 4) mss = be16(bytes + i + 2);
    if (kind == 3 && size == 3) windowScale = bytes[i + 2];
    i += size;
  }
  return true;
}

std::string resetFor(const TcpSegment& s) {
  if (s.rst()) return "";
  std::string reset(TcpSegment::kHeader, '\0');
  auto* b = reinterpret_cast<uint8_t*>(&reset[0]);
  put16(b, s.destinationPort);
  put16(b + 2, s.sourcePort);
  if (s.ack()) {
    put32(b + 4, s.acknowledgement);
    b[13] = 0x04;
  } else {
    // SYN and FIN each take up one sequence number: a bare SYN at 1000 is acknowledged with 1001.
    // The sum wraps at 32 bits, as sequence numbers do.
    put32(b + 8, s.sequence + static_cast<uint32_t>(s.payload) + (s.syn() ? 1 : 0) + (s.fin() ? 1 : 0));
    b[13] = 0x14;
  }
  b[12] = (TcpSegment::kHeader / 4) << 4;
  return reset;
}

std::string wrapInIpv4(uint32_t source, uint32_t destination, const uint8_t* segment, size_t length) {
  static uint16_t id = 0;
  if (length > TcpSegment::kMaxPacket - 20) return "";
  std::string packet(20 + length, '\0');
  auto h = reinterpret_cast<uint8_t*>(&packet[0]);
  size_t total = packet.size();
  h[0] = 0x45;
  h[2] = static_cast<uint8_t>(total >> 8);
  h[3] = static_cast<uint8_t>(total);
  ++id;
  h[4] = static_cast<uint8_t>(id >> 8);
  h[5] = static_cast<uint8_t>(id);
  h[6] = 0x40;  // don't fragment
  h[8] = 64;
  h[9] = 6;
  memcpy(h + 12, &source, 4);
  memcpy(h + 16, &destination, 4);
  // The checksum bytes must still be zero here and the other header fields final, since the sum
  // covers all 20 bytes.
  uint16_t sum = headerChecksum(h, 20);
  h[10] = static_cast<uint8_t>(sum >> 8);
  h[11] = static_cast<uint8_t>(sum);
  memcpy(h + 20, segment, length);
  return packet;
}

// The segment is not copied: the pointer leads into the packet and is valid only as long as its
// bytes are.
bool unwrapIpv4(const uint8_t* packet, size_t length, uint32_t* source, const uint8_t** segment,
                size_t* segmentLength) {
  if (length < 20 || (packet[0] >> 4) != 4 || packet[9] != 6) return false;
  size_t headerLength = static_cast<size_t>(packet[0] & 0x0f) * 4;
  size_t total = be16(packet + 2);
  // The header's total length decides where the segment ends, so bytes after it are left out.
  if (headerLength < 20 || total < headerLength + TcpSegment::kHeader || total > length) return false;
  memcpy(source, packet + 12, 4);
  *segment = packet + headerLength;
  *segmentLength = total - headerLength;
  return true;
}

}  // namespace gateway
