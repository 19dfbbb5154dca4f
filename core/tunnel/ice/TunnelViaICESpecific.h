// TunnelViaICESpecific: what the parts running beside an ICE tunnel reach it
// through: the TCP connections over the tunnel, the embedded stack's output
// hook (lwipOutput), the port map (IcePortMap) and stream relays. Its
// datagram channels and connections are also offered as DatagramChannels,
// which users outside core/tunnel hold instead of this class.
//
// Threads: the stack side (sendIPPacket, lwipOutput) runs on the event-loop
// thread with the stack lock held; the other operations may be called from
// any thread.
#ifndef CORE_TUNNEL_ICE_TUNNELVIAICESPECIFIC_H_
#define CORE_TUNNEL_ICE_TUNNELVIAICESPECIFIC_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/tunnel/DatagramChannels.h"
#include "core/tunnel/Tunnel.h"

class Connection;
struct pbuf;
struct ip4_addr;

class TunnelViaICESpecific : public Tunnel, public DatagramChannels {
 public:
  // Installs lwipOutput as the stack's output (LwipGlue), so segments of
  // streams over any ICE tunnel find their tunnel.
  TunnelViaICESpecific(std::shared_ptr<Configuration> configuration,
                       std::shared_ptr<GatewayClient> gatewayClient,
                       std::shared_ptr<TunnelEventHandler> eventHandler);

  // The gateway's LAN IPv4 address, network byte order; 0 until known.
  virtual std::uint32_t gcLocalIP() const = 0;
  // The gateway's device type; -1 when none was given.
  virtual int deviceType() const = 0;
  // The next local TCP port of the tunnel's range, cycling.
  virtual std::uint16_t nextLocalPort() = 0;
  // Sends one TCP segment of the stack (no IP header) towards destination;
  // the stack's error code.
  virtual int sendIPPacket(const ip4_addr* destination, pbuf* packet) = 0;
  virtual std::string selectedPair() const = 0;
  virtual void addConnection(std::shared_ptr<Connection> connection) = 0;
  virtual void removeConnection(std::shared_ptr<Connection> connection) = 0;
  // A slot for one TCP stream over the tunnel (StreamSlots): granted(true)
  // on the event-loop thread once the stream may bind a port, in request
  // order; granted(false) when the tunnel closed. Releasing the ticket
  // frees the slot or cancels the wait.
  virtual std::uint64_t requestStreamSlot(std::function<void(bool)> granted) = 0;
  virtual void releaseStreamSlot(std::uint64_t ticket) = 0;
  // Runs action later on the event-loop thread; the tunnel lives until then.
  virtual void postAction(std::function<void()> action) = 0;

  // The stack's output hook: the tunnel that registered the segment's TCP
  // source port sends it. A segment no tunnel owns is dropped: 0 (success).
  static int lwipOutput(pbuf* packet, const ip4_addr* destination);
};

#endif  // CORE_TUNNEL_ICE_TUNNELVIAICESPECIFIC_H_
