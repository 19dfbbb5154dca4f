/*
 * Sends a copy of the caller's request, with its address unchanged, over the sessions object the
 * tunnel owns.
 */
#include "core/tunnel/TunnelViaDirect.h"

#include <utility>

#include "core/http/HTTPRequest.h"
#include "core/http/HTTPSession.h"

std::shared_ptr<HTTPSession> TunnelViaDirect::send(std::shared_ptr<HTTPRequest> request,
                                                   std::shared_ptr<HTTPCallback> callback) {
  if (!request || isClosed()) return nullptr;
  std::shared_ptr<HTTPRequest> copy = request->clone();
  return sessions_.startNow(std::move(copy), std::move(request), std::move(callback), shared_from_this());
}

void TunnelViaDirect::sessionFinished(std::shared_ptr<HTTPSession> session) { sessions_.sessionFinished(session); }

void TunnelViaDirect::abortSessions() { sessions_.abortRunning(kSessionsAborted); }

// The base closes first, so send already refuses new requests when the idle transports are
// aborted.
void TunnelViaDirect::close() {
  Tunnel::close();
  sessions_.close();
}
