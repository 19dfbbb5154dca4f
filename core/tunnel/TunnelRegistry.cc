#include "tunnel/TunnelRegistry.h"

#include "tunnel/TunnelViaDirect.h"
#include "tunnel/TunnelViaForward.h"
#include "tunnel/TunnelViaICE.h"
#include "tunnel/TunnelViaRelay.h"

namespace {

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
