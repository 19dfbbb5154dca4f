/*
 * Moves transports between two maps under one mutex as sessions start and end. startSession takes
 * a transport from idle_ or has the registry make one, binds it to the session and records the
 * pair in active_. sessionFinished puts the transport back into idle_ or aborts it, while
 * sessionFailed takes the pair out and aborts. close empties idle_ and sets closed_, and
 * abortRunning goes on to empty active_ and tell the callbacks. The methods decide under the lock
 * and act on transports after leaving it.
 */
#include "core/tunnel/TunnelHTTPSessions.h"

#include <string>
#include <utility>

#include "core/http/HTTPRequest.h"
#include "core/http/HTTPSession.h"
#include "core/http/HTTPTransport.h"
#include "core/http/HTTPCallback.h"
#include "core/registry/factory.h"
#include "core/runtime/CallGuard.h"
#include "core/runtime/GlobalEnv.h"
#include "core/runtime/GlobalEnvNotPresentException.h"
#include "core/tunnel/Tunnel.h"

std::string TunnelHTTPSessions::transportKey(const HTTPRequest& request) {
  return request.getHost() + ":" + request.getPort();
}

std::shared_ptr<HTTPSession> TunnelHTTPSessions::startSession(std::shared_ptr<HTTPRequest> request,
                                                              std::shared_ptr<HTTPRequest> callersRequest,
                                                              std::shared_ptr<HTTPCallback> callback,
                                                              std::shared_ptr<Tunnel> tunnel) {
  // The key is taken before callersRequest is moved into the session; afterwards the pointer would
  // be empty.
  const std::string key = transportKey(*callersRequest);
  auto session = std::make_shared<HTTPSession>(std::move(request), std::move(callersRequest), std::move(callback),
                                               std::weak_ptr<Tunnel>(tunnel));
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pruneLocked();
    auto it = idle_.find(key);
    if (it != idle_.end()) {
      transport = std::move(it->second);
      // Taking the entry out under the same lock as the search keeps two starting sessions from
      // getting the same transport.
      idle_.erase(it);
    }
  }
  if (!transport) transport = papa::factory<HTTPTransport, std::string, 0>::instance().Create("HTTPTransportDirect");
  transport->setSession(session);
  std::lock_guard<std::mutex> lock(mutex_);
  active_[session] = std::move(transport);
  return session;
}

std::shared_ptr<HTTPSession> TunnelHTTPSessions::startNow(std::shared_ptr<HTTPRequest> request,
                                                          std::shared_ptr<HTTPRequest> callersRequest,
                                                          std::shared_ptr<HTTPCallback> callback,
                                                          std::shared_ptr<Tunnel> tunnel) {
  std::shared_ptr<HTTPSession> session =
      startSession(std::move(request), std::move(callersRequest), std::move(callback), std::move(tunnel));
  try {
    session->start();
  } catch (...) {
    // The entry must go before the exception leaves, because the caller never receives the session
    // and could not give it back.
    sessionFailed(session);
    throw;
  }
  return session;
}

void TunnelHTTPSessions::sessionFinished(const std::shared_ptr<HTTPSession>& session) {
  if (!session) return;
  std::shared_ptr<HTTPTransport> transport = session->getTransport();
  std::shared_ptr<HTTPRequest> callersRequest = session->getCallersRequest();
  bool keep = false;
  if (transport) {
    // Unbind before the transport enters idle_: from then on another thread may take it and bind
    // its own session, which a later unbinding would wipe out.
    transport->setSession(nullptr);
    const std::string key = callersRequest ? transportKey(*callersRequest) : std::string();
    std::lock_guard<std::mutex> lock(mutex_);
    // The count is taken before the insert, so with 3 waiting under the key this one is kept as
    // the fourth, and with 4 waiting it is aborted.
    keep = !closed_ && callersRequest && idle_.count(key) <= kIdleLimit;
    if (keep) idle_.emplace(key, transport);
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    active_.erase(session);
    pruneLocked();
  }
  if (transport && !keep) transport->abort();
}

void TunnelHTTPSessions::sessionFailed(const std::shared_ptr<HTTPSession>& session) {
  std::shared_ptr<HTTPTransport> transport;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = active_.find(session);
    // A session already finished, pruned or failed has no entry, so a repeated call does nothing.
    if (it == active_.end()) return;
    transport = std::move(it->second);
    active_.erase(it);
  }
  if (transport) transport->abort();
}

void TunnelHTTPSessions::close() {
  std::multimap<std::string, std::shared_ptr<HTTPTransport>> idle;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The flag and the swap share one lock: a session finishing at the same time either gets its
    // transport into idle_ before the swap, to be aborted here, or sees closed_ and aborts it
    // itself.
    closed_ = true;
    idle.swap(idle_);
  }
  for (auto& entry : idle) entry.second->abort();
}

void TunnelHTTPSessions::abortRunning(const std::string& reason) {
  // Closing first means that a session finishing from now on cannot put its transport back into
  // idle_.
  close();
  std::map<std::shared_ptr<HTTPSession>, std::shared_ptr<HTTPTransport>> running;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Sessions whose transport has already let them go are dropped here, so their callbacks do not
    // hear a second ending.
    pruneLocked();
    running.swap(active_);
  }
  for (auto& entry : running) {
    std::shared_ptr<HTTPSession> session = entry.first;
    std::shared_ptr<HTTPTransport> transport = entry.second;
    std::shared_ptr<HTTPCallback> callback = session->getCallback();
    // Captured by value, since the call may run after this function and its map are gone.
    auto end = [session, transport, callback, reason] {
      // The callback first: the transport's abort lets the session go
      // without a word.
      if (callback) callGuarded([&] { callback->finished(session, reason); }, "tunnel closing a session");
      transport->abort();
    };
    try {
      GlobalEnv::getInstance()->execute(end);
    } catch (const GlobalEnvNotPresentException&) {
      end();  // no loop is left: nothing else runs them
    }
  }
}

// The caller holds mutex_, which is not recursive, so this must not lock it again.
void TunnelHTTPSessions::pruneLocked() {
  for (auto it = active_.begin(); it != active_.end();) {
    // A transport that aborts unbinds its session without giving it back.
    if (it->first->getTransport() != it->second) {
      it = active_.erase(it);
    } else {
      ++it;
    }
  }
}

std::size_t TunnelHTTPSessions::activeCount() {
  std::lock_guard<std::mutex> lock(mutex_);
  pruneLocked();
  return active_.size();
}

std::size_t TunnelHTTPSessions::idleCount(const std::string& key) const {
  std::lock_guard<std::mutex> lock(mutex_);
  return idle_.count(key);
}
