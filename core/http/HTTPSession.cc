/*
 * Keeps the parts of one exchange together and hands them out as shared pointers. Only the
 * transport and callback change after construction, so mutex_ guards those two, while the const
 * fields are read without it. A transport has to be set before start() has any effect.
 */
#include "core/http/HTTPSession.h"

#include <utility>

#include "core/http/HTTPCallback.h"
#include "core/http/HTTPRequest.h"
#include "core/http/HTTPRoute.h"
#include "core/http/HTTPTransport.h"

HTTPSession::HTTPSession(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPCallback> callback,
                         std::weak_ptr<HTTPRoute> tunnel)
    : HTTPSession(std::move(request), nullptr, std::move(callback), std::move(tunnel)) {}

HTTPSession::HTTPSession(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPRequest> callersRequest,
                         std::shared_ptr<HTTPCallback> callback, std::weak_ptr<HTTPRoute> tunnel)
    : request_(std::move(request)),
      callersRequest_(std::move(callersRequest)),
      callback_(std::move(callback)),
      tunnel_(std::move(tunnel)) {}

HTTPSession::~HTTPSession() = default;

void HTTPSession::start() {
  // The pointer is copied out first, so send runs without mutex_ held and may call this session's
  // getters and setters. shared_from_this needs the session to be owned by a shared_ptr.
  std::shared_ptr<HTTPTransport> transport = getTransport();
  if (transport) transport->send(shared_from_this());
}

std::shared_ptr<HTTPRequest> HTTPSession::getRequest() const { return request_; }

std::shared_ptr<HTTPRequest> HTTPSession::getCallersRequest() const { return callersRequest_; }

std::shared_ptr<HTTPTransport> HTTPSession::getTransport() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return transport_;
}

void HTTPSession::setTransport(std::shared_ptr<HTTPTransport> transport) {
  // Declared before the lock so that it is destroyed after it: a destructor that called back into
  // this session under mutex_ would deadlock.
  std::shared_ptr<HTTPTransport> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  previous.swap(transport_);  // released after the lock
  transport_ = std::move(transport);
}

std::shared_ptr<HTTPCallback> HTTPSession::getCallback() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return callback_;
}

void HTTPSession::setCallback(std::shared_ptr<HTTPCallback> callback) {
  std::shared_ptr<HTTPCallback> previous;
  std::lock_guard<std::mutex> lock(mutex_);
  previous.swap(callback_);
  callback_ = std::move(callback);
}

std::shared_ptr<HTTPRoute> HTTPSession::getTunnel() const { return tunnel_.lock(); }
