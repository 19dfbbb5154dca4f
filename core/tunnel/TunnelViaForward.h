// TunnelViaForward: requests go to the gateway's forwarded port (its LAN
// address and port 15700 when the service reported one, else its public
// address and UPnP port). HTTPS to a public forward of a gateway from 3.0,
// plain HTTP otherwise; a scheme other than http/https (the ICE stream's)
// is left as it is.
#ifndef CORE_TUNNEL_TUNNELVIAFORWARD_H_
#define CORE_TUNNEL_TUNNELVIAFORWARD_H_

#include <string>

#include "core/tunnel/TunnelViaHTTP.h"

class TunnelViaForward : public TunnelViaHTTP {
 public:
  using TunnelViaHTTP::TunnelViaHTTP;

  std::string name() const override { return "TunnelViaForward"; }
  // "LOCAL" for a forward on the LAN, else "FORWARD".
  std::string reportingName() const override;
  std::string fixProtocol(const std::string& scheme) const override;
  std::string getRelayAddress() const override;
  int getRelayPort() const override;
};

#endif  // CORE_TUNNEL_TUNNELVIAFORWARD_H_
