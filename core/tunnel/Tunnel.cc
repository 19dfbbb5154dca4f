/*
 * Checks that the gateway answers through the tunnel and repeats the check until the tunnel
 * closes. For gateways from 3.0 on, verify sends the first request; a good reply reports the
 * tunnel established and starts a repeating timer that drives reverify. A failed check reports the
 * failure and closes the tunnel. mutex_ guards closed_, verifyTimer_ and verifying_, and is
 * released before handlers, timers or clients are called, since those may come back into the
 * tunnel.
 */
#include "core/tunnel/Tunnel.h"

#include <exception>
#include <utility>

#include "core/http/HTTPClient.h"
#include "core/http/HTTPRequest.h"
#include "core/net/Connection.h"
#include "core/registry/factory.h"
#include "core/timer/LongIntervals.h"
#include "core/timer/Timer.h"
#include "core/tunnel/TunnelEventHandler.h"

Tunnel::Tunnel(std::shared_ptr<Configuration> configuration, std::shared_ptr<GatewayClient> gatewayClient,
               std::shared_ptr<TunnelEventHandler> eventHandler)
    : configuration_(std::move(configuration)),
      gatewayClient_(std::move(gatewayClient)),
      eventHandler_(eventHandler) {}

Tunnel::~Tunnel() = default;

std::shared_ptr<Connection> Tunnel::newConnection(const std::string& scheme) {
  return ConnectionFactory::instance().Create(scheme, shared_from_this());
}

void Tunnel::connect() {}

void Tunnel::close() {
  std::shared_ptr<Timer> timer;
  std::shared_ptr<HTTPClient> client;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    closed_ = true;
    // Swapping both out under the lock lets a second close find nothing left to stop or cancel.
    timer.swap(verifyTimer_);
    client.swap(verifying_);
  }
  // Outside the lock: a timer's stop waits for its running callable, which
  // takes the lock.
  if (timer) timer->stop();
  if (client) client->cancel();
}

bool Tunnel::isClosed() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return closed_;
}

std::string Tunnel::verifyPort(const GatewayClient::Version& version) {
  return version.atMost(3, 4) ? "4080" : "4848";
}

std::shared_ptr<HTTPRequest> Tunnel::makeVerifyRequest(const GatewayClient::Version& version) {
  const std::string port = verifyPort(version);
  auto request = std::make_shared<HTTPRequest>("http://127.0.0.1:" + port + "/verify", 0);
  request->setCookie("DST_PORT", port);
  return request;
}

void Tunnel::verify() {
  if (isClosed() || !gatewayClient_) return;
  if (gatewayClient_->version.atLeast(3, 0)) {
    sendVerification(&Tunnel::onVerifyReply);
    return;
  }
  // Older gateways have no verification endpoint.
  std::shared_ptr<TunnelEventHandler> handler = eventHandler_.lock();
  // Reported as established at once; no timer is started on this path, so no re-verification
  // follows.
  if (handler) handler->onTunnelEstablished(shared_from_this());
}

// At nominal scale the timer fires every 15 s while an answer may take 30 s, so firings during a
// slow answer are skipped.
void Tunnel::reverify() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // One verification at a time: a slow answer is not stacked upon.
    if (closed_ || verifying_) return;
  }
  sendVerification(&Tunnel::verifyResult);
}

void Tunnel::sendVerification(ReplyHandler handler) {
  std::shared_ptr<Tunnel> self = shared_from_this();
  auto client = std::make_shared<HTTPClient>(
      [self, handler](std::shared_ptr<HTTPClient> c) {
        // Cleared before the handler runs, so a close made from it does not cancel the client
        // whose completion is under way.
        self->verificationDone(c);
        try {
          ((*self).*handler)(std::move(c));
        } catch (const std::exception&) {
          // A listener threw; the loop goes on.
        }
      },
      false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Tested and stored under one lock: an earlier close prevents the request, a later one finds
    // the client in verifying_.
    if (closed_) return;
    verifying_ = client;
  }
  try {
    client->sendViaTunnel(makeVerifyRequest(gatewayClient_->version), self, LongIntervals::verifyReplySeconds());
  } catch (const std::exception&) {
    // sendViaTunnel reports what it cannot send through the completion.
  }
}

void Tunnel::verificationDone(const std::shared_ptr<HTTPClient>& client) {
  std::lock_guard<std::mutex> lock(mutex_);
  // A close may have emptied the slot or another request taken it, so only this client's own entry
  // is cleared.
  if (verifying_ == client) verifying_.reset();
}

void Tunnel::onVerifyReply(std::shared_ptr<HTTPClient> client) {
  if (isClosed()) return;
  if (!client || client->hasError() || !client->isComplete()) {
    failVerification();
    return;
  }
  std::shared_ptr<Tunnel> self = shared_from_this();
  std::shared_ptr<TunnelEventHandler> handler = eventHandler_.lock();
  if (handler) handler->onTunnelEstablished(self);

  std::shared_ptr<Timer> timer;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_) return;  // the handler closed it
    timer = verifyTimer_;
  }
  if (!timer) timer = papa::factory<Timer, std::string, 0>::instance().Create("TimerLibevent");
  // The callable holds the tunnel and the tunnel holds the timer; this cycle lasts until close
  // stops the timer, which drops the callable.
  timer->start([self] { self->reverify(); }, LongIntervals::verifySeconds(), true);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!closed_) {
      verifyTimer_ = timer;
      return;
    }
  }
  // A close during the unlocked start could not see a newly made timer, so it is stopped here.
  timer->stop();
}

void Tunnel::verifyResult(std::shared_ptr<HTTPClient> client) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closed_ || !verifyTimer_) return;
  }
  if (client && !client->hasError() && client->isComplete()) return;
  failVerification();
}

void Tunnel::failVerification() {
  // Keeps the tunnel alive through close even if the handler drops the last other reference.
  std::shared_ptr<Tunnel> self = shared_from_this();
  std::shared_ptr<TunnelEventHandler> handler = eventHandler_.lock();
  if (handler) handler->onTunnelFailed(self, kReasonVerificationFailed);
  close();
}
