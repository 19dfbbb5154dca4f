/*
 * Ties the names of the four tunnel kinds to their classes, each through a static registrar built
 * on the first call of its function.
 */
#include "core/tunnel/TunnelRegistry.h"

#include "core/tunnel/TunnelViaDirect.h"
#include "core/tunnel/TunnelViaForward.h"
#include "core/tunnel/TunnelViaICE.h"
#include "core/tunnel/TunnelViaRelay.h"

namespace {

// The key type, the 3 and the argument list must stay those of TunnelRegistry, since other
// template arguments name a different factory type.
template <class Kind>
using TunnelRegistra = papa::registra<Tunnel, Kind, std::string, 3, std::shared_ptr<Configuration>,
                                      std::shared_ptr<GatewayClient>, std::shared_ptr<TunnelEventHandler>>;

}  // namespace

void registerTunnelViaDirect() { static TunnelRegistra<TunnelViaDirect> direct("TunnelViaDirect"); }

void registerTunnelViaRelayAndForward() {
  static TunnelRegistra<TunnelViaRelay> relay("TunnelViaRelay");
  static TunnelRegistra<TunnelViaForward> forward("TunnelViaForward");
}

void registerTunnelViaICE() { static TunnelRegistra<TunnelViaICE> ice("TunnelViaICE"); }
