// TunnelEventHandler: the party that hears a tunnel's outcome (the
// communication client). A tunnel holds it weakly and calls it on the
// event-loop thread: established once after the first verification (at once
// for gateways before 3.0), failed with a reason number when an attempt or
// a later verification fails.
#ifndef CORE_TUNNEL_TUNNELEVENTHANDLER_H_
#define CORE_TUNNEL_TUNNELEVENTHANDLER_H_

#include <memory>

class Tunnel;

class TunnelEventHandler {
 public:
  virtual void onTunnelFailed(std::shared_ptr<Tunnel> tunnel, int reason) = 0;
  virtual void onTunnelEstablished(std::shared_ptr<Tunnel> tunnel) = 0;
  virtual ~TunnelEventHandler() = default;
};

#endif  // CORE_TUNNEL_TUNNELEVENTHANDLER_H_
