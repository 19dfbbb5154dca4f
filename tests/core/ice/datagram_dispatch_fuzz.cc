// Feeds arbitrary datagrams to a tunnel's receive dispatch: bit 0 of the
// first byte picks a tunnel without a key (0) or one with a key agreed (1);
// with bit 1 set a plain segment's checksum is made right first, so the
// stack's own parsing is reached; the rest is the datagram. The stack
// listens on port 40002 of the LAN address, so SYNs open connections. Segments for the tunnels' ports reach the embedded
// stack, which answers through the tunnel's output; records are decrypted
// and dispatched again; channel 1 has a handler. Nothing may crash, read
// out of bounds or leak.
#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>

#include "core/CoreRegistration.h"
#include "core/config/GatewayClient.h"
#include "core/lwip/LWIP.h"
#include "../../support/datagram_tunnel.h"
#include "core/runtime/GlobalEnv.h"
#include "core/tunnel/ice/DatagramPath.h"
#include "core/tunnel/ice/IcePortMap.h"
#include "core/tunnel/ice/TunnelViaICEDatagrams.h"

namespace {

constexpr std::uint32_t kLan = 0xC6120001;  // 198.18.0.1

// Takes every datagram and checks the framing the tunnel promises.
class CheckingPath : public DatagramPath {
 public:
  int send(const std::uint8_t* data, std::size_t length) override {
    if (data == nullptr || length == 0) abort();
    if (data[0] == TunnelViaICEDatagrams::kKeepAlive && length != TunnelViaICEDatagrams::kControlSize) abort();
    return static_cast<int>(length);
  }
};

// The tunnel of the tests, which needs nothing of the test support library.
using FuzzTunnel = testsupport::DatagramTestTunnel;

std::shared_ptr<FuzzTunnel> makeTunnel(bool keyed, std::uint16_t port) {
  auto gateway = std::make_shared<GatewayClient>();
  gateway->setVersion("3.5");
  gateway->atLeastVersion3 = true;
  auto tunnel = std::make_shared<FuzzTunnel>(nullptr, gateway, nullptr);
  tunnel->setPortRange(port, port);
  tunnel->setDeviceType(2);
  tunnel->setLanAddress(htonl(kLan));
  const std::uint8_t basePoint[32] = {9};
  if (keyed && !tunnel->setPeerKey(basePoint)) abort();
  tunnel->setDatagramPath(std::make_shared<CheckingPath>());
  tunnel->setConnected(true);
  tunnel->registerChannel([](std::uint8_t id, const std::uint8_t* data, unsigned length) {
    if (id != 1 || (length > 0 && data == nullptr)) abort();
  });
  IcePortMap::instance().registerPort(port, tunnel);
  return tunnel;
}

std::shared_ptr<FuzzTunnel> tunnels[2];

// Sets the TCP checksum of a 255 datagram over the pseudo-header (device
// address, the tunnel's LAN address).
void fixChecksum(std::uint8_t* datagram, std::size_t length) {
  constexpr std::size_t kSegment = 5;
  if (length < kSegment + 20 || datagram[0] != TunnelViaICEDatagrams::kSegment) return;
  std::uint8_t* segment = datagram + kSegment;
  const std::size_t segmentLength = length - kSegment;
  segment[16] = segment[17] = 0;
  std::uint32_t sum = 0;
  auto add = [&](const std::uint8_t* bytes, std::size_t n) {
    for (std::size_t i = 0; i < n; i += 2) sum += static_cast<std::uint32_t>(bytes[i] << 8 | (i + 1 < n ? bytes[i + 1] : 0));
  };
  const std::uint8_t pseudo[12] = {datagram[1], datagram[2], datagram[3], datagram[4],
                                   kLan >> 24, (kLan >> 16) & 0xFF, (kLan >> 8) & 0xFF, kLan & 0xFF,
                                   0, 6, static_cast<std::uint8_t>(segmentLength >> 8),
                                   static_cast<std::uint8_t>(segmentLength & 0xFF)};
  add(pseudo, sizeof(pseudo));
  add(segment, segmentLength);
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  segment[16] = static_cast<std::uint8_t>(~sum >> 8);
  segment[17] = static_cast<std::uint8_t>(~sum & 0xFF);
}

}  // namespace

err_t dropReceived(void*, tcp_pcb* pcb, pbuf* data, err_t) {
  if (data == nullptr) return ERR_OK;
  tcp_recved(pcb, data->tot_len);
  pbuf_free(data);
  return ERR_OK;
}

err_t accepted(void*, tcp_pcb* pcb, err_t err) {
  if (err != ERR_OK || pcb == nullptr) return ERR_VAL;
  tcp_recv(pcb, dropReceived);
  return ERR_OK;
}

// A listener of the stack; on the loop thread, where the stack's timer runs.
void listen(std::uint16_t port) {
  std::promise<void> done;
  GlobalEnv::getInstance()->execute([&] {
    tcp_pcb* pcb = tcp_new_ip_type(IPADDR_TYPE_V4);
    ip_addr_t lan;
    IP_ADDR4(&lan, 198, 18, 0, 1);
    if (pcb == nullptr || tcp_bind(pcb, &lan, port) != ERR_OK) abort();
    tcp_accept(tcp_listen(pcb), accepted);
    done.set_value();
  });
  done.get_future().wait();
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  createCoreRuntime();
  tunnels[0] = makeTunnel(false, 40000);
  tunnels[1] = makeTunnel(true, 40001);
  IcePortMap::instance().registerPort(40002, tunnels[0]);
  listen(40002);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // A copy of exactly the datagram's length, so a read past it is caught.
  std::unique_ptr<std::uint8_t[]> datagram(new std::uint8_t[size - 1]);
  if (size > 1) std::copy(data + 1, data + size, datagram.get());
  if (data[0] & 2) fixChecksum(datagram.get(), size - 1);
  tunnels[data[0] & 1]->onDatagram(datagram.get(), size - 1);
  return 0;
}
