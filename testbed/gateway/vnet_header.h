// The header the TUN device puts before each packet both ways (struct
// virtio_net_hdr of <linux/virtio_net.h>, which does not compile as C++),
// in the host's byte order.
#ifndef TESTBED_GATEWAY_VNET_HEADER_H_
#define TESTBED_GATEWAY_VNET_HEADER_H_

#include <cstdint>

namespace gateway {

struct VnetHeader {
  static const uint8_t kNeedsChecksum = 1;
  static const uint8_t kGsoTcpV4 = 1;
  static const uint8_t kGsoEcn = 0x80;
  uint8_t flags;
  uint8_t gsoType;
  uint16_t headerLength;
  uint16_t gsoSize;
  uint16_t checksumStart;
  uint16_t checksumOffset;
};
static_assert(sizeof(VnetHeader) == 10, "virtio_net_hdr is 10 bytes");

}  // namespace gateway

#endif  // TESTBED_GATEWAY_VNET_HEADER_H_
