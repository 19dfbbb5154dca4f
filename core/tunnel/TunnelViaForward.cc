/*
 * Reads the gateway client's forward fields on each call; without a gateway client the address is
 * empty and the port 0, which readdress refuses.
 */
#include "core/tunnel/TunnelViaForward.h"

std::string TunnelViaForward::reportingName() const {
  return getGatewayClient() && getGatewayClient()->localForward ? "LOCAL" : "FORWARD";
}

std::string TunnelViaForward::fixProtocol(const std::string& scheme) const {
  if (scheme != "http" && scheme != "https") return scheme;
  const auto& gc = getGatewayClient();
  // The caller's choice between http and https is overridden both ways: localForward turns https
  // into http.
  return gc && gc->atLeastVersion3 && !gc->localForward ? "https" : "http";
}

std::string TunnelViaForward::getRelayAddress() const {
  return getGatewayClient() ? getGatewayClient()->forwardAddress : std::string();
}

int TunnelViaForward::getRelayPort() const { return getGatewayClient() ? getGatewayClient()->forwardPort : 0; }
