#include "segment_coalescer.h"

#include <arpa/inet.h>

#include <cstring>
#include <utility>

#include "tcp_segment.h"

namespace gateway {

namespace {

const size_t kHeader = TcpSegment::kHeader;  // joined segments carry no options
const size_t kIpHeader = 20;
const uint8_t kAck = 0x10, kPush = 0x08;

uint32_t read32(const std::string& s, size_t at) {
  uint32_t v;
  memcpy(&v, s.data() + at, 4);
  return ntohl(v);
}

// The sum over the pseudo-header alone, folded and not complemented: what a
// packet whose checksum is left to the receiver carries in its field.
uint16_t pseudoHeaderSum(uint32_t source, uint32_t destination, size_t length) {
  uint32_t sum = 6 + static_cast<uint32_t>(length);
  for (uint32_t a : {ntohl(source), ntohl(destination)}) sum += (a >> 16) + (a & 0xffff);
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<uint16_t>(sum);
}

}  // namespace

void SegmentCoalescer::add(uint32_t source, uint32_t destination, std::string segment) {
  const auto* b = reinterpret_cast<const uint8_t*>(segment.data());
  const bool plainData = segment.size() > kHeader && (b[12] >> 4) * 4u == kHeader &&
                         (b[13] & ~kPush) == kAck;
  const size_t payload = segment.size() - kHeader;
  if (joined_ > 0) {
    const bool joins = plainData && source == source_ && destination == destination_ &&
                       memcmp(b, held_.data(), 4) == 0 &&             // ports
                       read32(segment, 4) == next_ &&                 // sequence
                       memcmp(b + 8, held_.data() + 8, 4) == 0 &&     // acknowledgement
                       memcmp(b + 14, held_.data() + 14, 2) == 0 &&   // window
                       last_ == gsoSize_ && payload <= gsoSize_ && joined_ < kMaxJoined &&
                       kIpHeader + held_.size() + payload <= TcpSegment::kMaxPacket;
    if (joins) {
      held_.append(segment, kHeader, payload);
      held_[13] = static_cast<char>(held_[13] | (b[13] & kPush));
      next_ += static_cast<uint32_t>(payload);
      last_ = payload;
      joined_++;
      return;
    }
    flush();
  }
  if (plainData) {
    held_ = std::move(segment);
    source_ = source;
    destination_ = destination;
    next_ = read32(held_, 4) + static_cast<uint32_t>(payload);
    gsoSize_ = last_ = payload;
    joined_ = 1;
    return;
  }
  VnetHeader none;
  memset(&none, 0, sizeof none);
  write_(none, wrapInIpv4(source, destination, b, segment.size()));
}

void SegmentCoalescer::flush() {
  if (joined_ == 0) return;
  VnetHeader header;
  memset(&header, 0, sizeof header);
  if (joined_ > 1) {
    // The checksum the client gave covered one segment; the kernel takes
    // the joined ones as already checked, as from a NIC that offloads it.
    const uint16_t sum = htons(pseudoHeaderSum(source_, destination_, held_.size()));
    memcpy(&held_[16], &sum, 2);
    header.flags = VnetHeader::kNeedsChecksum;
    header.gsoType = VnetHeader::kGsoTcpV4;
    header.headerLength = static_cast<uint16_t>(kIpHeader + kHeader);
    header.gsoSize = static_cast<uint16_t>(gsoSize_);
    header.checksumStart = static_cast<uint16_t>(kIpHeader);
    header.checksumOffset = 16;
  }
  joined_ = 0;
  write_(header, wrapInIpv4(source_, destination_, reinterpret_cast<const uint8_t*>(held_.data()), held_.size()));
}

}  // namespace gateway
