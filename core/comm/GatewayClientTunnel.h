// GatewayClientTunnel: the communication client's record of one gateway
// client it serves: the gateway, the established tunnel that carries its
// traffic (empty while none), the timer that reloads the gateway when it is
// off line or every kind failed, and the timer that repeats an ICE attempt
// beside a serving relay. A timer that cannot be made stays empty.
//
// The communication client reads and writes the fields under its tunnel
// lock only.
#ifndef CORE_COMM_GATEWAYCLIENTTUNNEL_H_
#define CORE_COMM_GATEWAYCLIENTTUNNEL_H_

#include <memory>

class GatewayClient;
class Timer;
class Tunnel;

class GatewayClientTunnel {
 public:
  explicit GatewayClientTunnel(std::shared_ptr<GatewayClient> gatewayClient);
  GatewayClientTunnel(const GatewayClientTunnel&) = delete;
  GatewayClientTunnel& operator=(const GatewayClientTunnel&) = delete;

  // A "TimerLibevent", or empty when none can be made.
  static std::shared_ptr<Timer> makeTimer();

  std::shared_ptr<GatewayClient> gatewayClient;
  std::shared_ptr<Tunnel> tunnel;
  std::shared_ptr<Timer> retryTimer;
  std::shared_ptr<Timer> iceRetryTimer;
};

#endif  // CORE_COMM_GATEWAYCLIENTTUNNEL_H_
