// TunnelViaRelay: requests go to the service's relay for the gateway
// (relayIp; relayPortTLS for gateways from 3.0, else relayPort), over HTTPS,
// or plain HTTP when that port is 1443. The relay routes by GC_ID.
#ifndef CORE_TUNNEL_TUNNELVIARELAY_H_
#define CORE_TUNNEL_TUNNELVIARELAY_H_

#include <string>

#include "core/tunnel/TunnelViaHTTP.h"

class TunnelViaRelay : public TunnelViaHTTP {
 public:
  static constexpr int kPlainPort = 1443;

  using TunnelViaHTTP::TunnelViaHTTP;

  std::string name() const override { return "TunnelViaRelay"; }
  std::string reportingName() const override { return "RELAY"; }
  std::string fixProtocol(const std::string& scheme) const override;
  std::string getRelayAddress() const override;
  int getRelayPort() const override;
};

#endif  // CORE_TUNNEL_TUNNELVIARELAY_H_
