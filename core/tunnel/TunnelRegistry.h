// The registry of tunnel kinds: a tunnel is made by its kind's name from the
// configuration, the gateway client and the event handler. The runtime
// object's constructor registers the kinds (each registration runs once per
// process).
#ifndef CORE_TUNNEL_TUNNELREGISTRY_H_
#define CORE_TUNNEL_TUNNELREGISTRY_H_

#include <memory>
#include <string>

#include "core/registry/factory.h"
#include "core/tunnel/Tunnel.h"

class Configuration;
class GatewayClient;
class TunnelEventHandler;

using TunnelRegistry = papa::factory<Tunnel, std::string, 3, std::shared_ptr<Configuration>,
                                     std::shared_ptr<GatewayClient>, std::shared_ptr<TunnelEventHandler>>;

// "TunnelViaDirect".
void registerTunnelViaDirect();
// "TunnelViaRelay" and "TunnelViaForward".
void registerTunnelViaRelayAndForward();
// "TunnelViaICE".
void registerTunnelViaICE();

#endif  // CORE_TUNNEL_TUNNELREGISTRY_H_
