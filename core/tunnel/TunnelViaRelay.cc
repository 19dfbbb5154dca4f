/*
 * Points the HTTP tunnel at the gateway's relay; with no gateway client the address is empty, the
 * port 0, the scheme https.
 */
#include "core/tunnel/TunnelViaRelay.h"

std::string TunnelViaRelay::fixProtocol(const std::string&) const {
  return getRelayPort() == kPlainPort ? "http" : "https";
}

std::string TunnelViaRelay::getRelayAddress() const {
  return getGatewayClient() ? getGatewayClient()->relayIp : std::string();
}

int TunnelViaRelay::getRelayPort() const {
  const auto& gc = getGatewayClient();
  if (!gc) return 0;
  return gc->atLeastVersion3 ? gc->relayPortTLS : gc->relayPort;
}
