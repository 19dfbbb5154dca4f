/*
 * Routes what the embedded TCP stack sends to the ICE tunnel owning the segment's source port. One
 * static hook serves all tunnels, so the tunnel is looked up in IcePortMap for each segment.
 */
#include "core/tunnel/ice/TunnelViaICESpecific.h"

#include <utility>

#include "core/lwip/LwipGlue.h"
#include "lwip/pbuf.h"
#include "core/tunnel/ice/IcePortMap.h"

TunnelViaICESpecific::TunnelViaICESpecific(std::shared_ptr<Configuration> configuration,
                                           std::shared_ptr<GatewayClient> gatewayClient,
                                           std::shared_ptr<TunnelEventHandler> eventHandler)
    : Tunnel(std::move(configuration), std::move(gatewayClient), std::move(eventHandler)) {
  lwipGlueSetOutput(&TunnelViaICESpecific::lwipOutput);
}

int TunnelViaICESpecific::lwipOutput(pbuf* packet, const ip4_addr* destination) {
  if (packet == nullptr || packet->tot_len < 2) return 0;
  std::uint8_t port[2];
  if (pbuf_copy_partial(packet, port, 2, 0) != 2) return 0;
  // A TCP header opens with the source port, high byte first: 0x1F 0x90 gives 8080.
  std::shared_ptr<TunnelViaICESpecific> tunnel =
      IcePortMap::instance().findTunnel(static_cast<std::uint16_t>((port[0] << 8) | port[1]));
  return tunnel ? tunnel->sendIPPacket(destination, packet) : 0;
}
