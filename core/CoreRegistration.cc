/*
 * Gathers the registrations of the core's classes and builds the hooks that tie the LWIP stack to
 * the runtime object's start, tick and stop; createCoreRuntime hands those hooks to GlobalEnv.
 */
#include "core/CoreRegistration.h"

#include "core/http/HTTPClient.h"
#include "core/http/HTTPTransportDirect.h"
#include "core/lwip/LWIP.h"
#include "core/net/ConnectionLibeventSecureSocket.h"
#include "core/net/ConnectionLibeventSocket.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/LoopEnd.h"
#include "core/timer/TimerLibevent.h"
#include "core/tunnel/TunnelRegistry.h"
#include "core/tunnel/ice/ConnectionTCPOverUDP.h"
#include "core/tunnel/ice/IcePortMap.h"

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
  // Handed over as a function and not called here, so building the hooks registers nothing.
  hooks.registration = registerCoreClasses;
  // Each hook holds its own reference, so the stack lives at least as long as the hooks do.
  hooks.start = [stack] { stack->init(); };
  hooks.tick = [stack] { stack->tcpTimer(); };
  hooks.stop = [stack] {
    // First: what ends here gives up its exchanges, which then cannot
    // fail into new waits while the stack aborts below.
    LoopEnd::runAll();
    stack->abortAll();
    HTTPClient::cancelAll();
    IcePortMap::instance().clear();
  };
  return hooks;
}

int createCoreRuntime() { return GlobalEnv::create(coreRuntimeHooks()); }
