#include "CoreRegistration.h"

#include "http/HTTPClient.h"
#include "http/HTTPTransportDirect.h"
#include "lwip/LWIP.h"
#include "net/ConnectionLibeventSecureSocket.h"
#include "net/ConnectionLibeventSocket.h"
#include "runtime/GlobalEnv.h"
#include "timer/TimerLibevent.h"
#include "tunnel/TunnelRegistry.h"
#include "tunnel/ice/ConnectionTCPOverUDP.h"
#include "tunnel/ice/IcePortMap.h"

void registerCoreClasses() {
  registerTimerLibevent();
  registerConnectionLibeventSocket();
  registerConnectionTCPOverUDP();
  registerConnectionLibeventSecureSocket();
  registerHTTPTransportDirect();
  registerTunnelViaDirect();
  registerTunnelViaRelayAndForward();
  registerTunnelViaICE();
}

RuntimeHooks coreRuntimeHooks() {
  RuntimeHooks hooks;
  std::shared_ptr<LWIP> stack = LWIP::instance();
  hooks.stack = stack;
  hooks.registration = registerCoreClasses;
  hooks.start = [stack] { stack->init(); };
  hooks.tick = [stack] { stack->tcpTimer(); };
  hooks.stop = [stack] {
    stack->abortAll();
    HTTPClient::cancelAll();
    IcePortMap::instance().clear();
  };
  return hooks;
}

int createCoreRuntime() { return GlobalEnv::create(coreRuntimeHooks()); }
