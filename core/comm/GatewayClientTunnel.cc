/*
 * Builds a gateway client's tunnel record with two timers of its own; a std::exception from the
 * factory becomes an empty pointer, so the record is still made.
 */
#include "core/comm/GatewayClientTunnel.h"

#include <exception>
#include <string>
#include <utility>

#include "core/registry/factory.h"
#include "core/timer/Timer.h"

std::shared_ptr<Timer> GatewayClientTunnel::makeTimer() {
  try {
    return papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  } catch (const std::exception&) {
    return nullptr;
  }
}

GatewayClientTunnel::GatewayClientTunnel(std::shared_ptr<GatewayClient> gc)
    : gatewayClient(std::move(gc)), retryTimer(makeTimer()), iceRetryTimer(makeTimer()) {}
