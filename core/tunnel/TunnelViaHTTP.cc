/*
 * Turns each request into a marked copy aimed at an address in front of the gateway and runs it
 * over the tunnel's sessions. send has readdress build the copy from the host, port and scheme
 * that the derived kind supplies, then passes the copy and the original to startNow. When no copy
 * can be made, no session is created.
 */
#include "core/tunnel/TunnelViaHTTP.h"

#include <string>
#include <utility>

#include "core/config/Configuration.h"
#include "core/config/LanDevice.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPSession.h"

std::shared_ptr<HTTPRequest> TunnelViaHTTP::readdress(const HTTPRequest& request) const {
  const std::shared_ptr<GatewayClient> gc = getGatewayClient();
  const std::string host = getRelayAddress();
  const int port = getRelayPort();
  // The port must fit 1 to 65535; 0, which stands for a missing gateway client, and 70000 are both
  // refused before anything is copied.
  if (!gc || host.empty() || port <= 0 || port > 65535) return nullptr;
  std::shared_ptr<HTTPRequest> copy = request.clone();
  if (!copy->setHost(host) || !copy->setPort(std::to_string(port)) ||
      !copy->setScheme(fixProtocol(copy->getScheme()))) {
    return nullptr;
  }
  const std::shared_ptr<Configuration> configuration = getConfiguration();
  copy->setCookie("JSESSIONID", configuration ? configuration->getSessionId() : std::string());
  copy->setCookie("GC_ID", std::to_string(gc->id));
  const uint32_t deviceId = request.getLanDeviceId();
  // Id 0 means the request is for no device, so it gets no LD_ID and leaves update flags alone.
  if (deviceId != 0) {
    copy->setCookie("LD_ID", std::to_string(deviceId));
    // Looked up only after the address was accepted, so a refused request does not use up the
    // device's flag.
    std::shared_ptr<LanDevice> device = configuration ? configuration->getLanDevice(deviceId) : nullptr;
    // Read and cleared in one step: only one request carries it.
    if (device && device->takeUpdateCache()) copy->setCookie("UPDATE_CACHE", "1");
  }
  return copy;
}

std::shared_ptr<HTTPSession> TunnelViaHTTP::send(std::shared_ptr<HTTPRequest> request,
                                                 std::shared_ptr<HTTPCallback> callback) {
  if (!request || isClosed()) return nullptr;
  std::shared_ptr<HTTPRequest> copy = readdress(*request);
  if (!copy) return nullptr;
  return sessions_.startNow(std::move(copy), std::move(request), std::move(callback), shared_from_this());
}

void TunnelViaHTTP::sessionFinished(std::shared_ptr<HTTPSession> session) { sessions_.sessionFinished(session); }

void TunnelViaHTTP::connect() {
  verify();
  Tunnel::connect();
}

void TunnelViaHTTP::abortSessions() { sessions_.abortRunning(kSessionsAborted); }

void TunnelViaHTTP::close() {
  Tunnel::close();
  sessions_.close();
}
