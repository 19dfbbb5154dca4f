/*
 * Pairs each session with a transport, taken from the idle ones when the key matches and made anew
 * otherwise. A transport leaves the idle map while a session uses it and returns when that session
 * is reported finished. One mutex guards the map, the counters and the refuse flag, and is not
 * held while sessions start.
 */
#include "support/pool_tunnel.h"

#include <utility>

#include "core/http/HTTPRequest.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/registry/factory.h"

namespace testsupport {

std::shared_ptr<HTTPSession> PoolTunnel::send(std::shared_ptr<HTTPRequest> request,
                                              std::shared_ptr<HTTPCallback> callback) {
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (refuse_) return nullptr;
    auto it = idle_.find(keyOf(*request));
    if (it != idle_.end()) {
      transport = it->second;
      // Removed under the same lock that found it, so two concurrent sends cannot share a
      // transport.
      idle_.erase(it);
    } else {
      ++transportsMade_;
    }
  }
  if (!transport) transport = papa::factory<HTTPTransport, std::string, 0>::instance().Create("HTTPTransportDirect");
  // shared_from_this() requires that a shared_ptr already owns this tunnel.
  auto session = std::make_shared<HTTPSession>(request, request, std::move(callback), shared_from_this());
  transport->setSession(session);
  session->start();
  return session;
}

void PoolTunnel::sessionFinished(std::shared_ptr<HTTPSession> session) {
  std::shared_ptr<HTTPTransport> transport = session->getTransport();
  // Must come before the transport goes idle: another thread may take it from there at once, and a
  // later reset would clear the new session.
  if (transport) transport->setSession(nullptr);
  std::lock_guard<std::mutex> lock(mutex_);
  ++sessionsFinished_;
  if (transport) idle_.emplace(keyOf(*session->getCallersRequest()), transport);
}

void PoolTunnel::setRefuse(bool refuse) {
  std::lock_guard<std::mutex> lock(mutex_);
  refuse_ = refuse;
}

int PoolTunnel::transportsMade() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transportsMade_;
}

int PoolTunnel::sessionsFinished() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return sessionsFinished_;
}

int PoolTunnel::idleTransports() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return static_cast<int>(idle_.size());
}

std::string PoolTunnel::keyOf(const HTTPRequest& request) { return request.getHost() + ":" + request.getPort(); }

}  // namespace testsupport
