// HTTPSession: one request in flight. It ties the request to the callback
// that wants the answer, to the transport that carries it and to the route
// (a tunnel, HTTPRoute) it goes through.
//
// Ownership: the transport holds its session, the session its callback and
// transport; the transport breaks the circle when it lets the session go
// (it clears the session's transport and callback). The route is held
// weakly. The fields are guarded, so any thread may read them.
#ifndef CORE_HTTP_HTTPSESSION_H_
#define CORE_HTTP_HTTPSESSION_H_

#include <memory>
#include <mutex>

class HTTPCallback;
class HTTPRequest;
class HTTPRoute;
class HTTPTransport;

class HTTPSession : public std::enable_shared_from_this<HTTPSession> {
 public:
  // A direct exchange, or one through the tunnel where the request keeps
  // its address.
  HTTPSession(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPCallback> callback,
              std::weak_ptr<HTTPRoute> tunnel);
  // Through a tunnel that re-addressed a copy of the caller's request; the
  // tunnel keys its reusable transports by the caller's request.
  HTTPSession(std::shared_ptr<HTTPRequest> request, std::shared_ptr<HTTPRequest> callersRequest,
              std::shared_ptr<HTTPCallback> callback, std::weak_ptr<HTTPRoute> tunnel);
  virtual ~HTTPSession();

  HTTPSession(const HTTPSession&) = delete;
  HTTPSession& operator=(const HTTPSession&) = delete;

  // Hands the session to its transport (HTTPTransport::send) when one is
  // set; otherwise does nothing.
  void start();

  // The request as the transport connects and writes it.
  std::shared_ptr<HTTPRequest> getRequest() const;
  // The request as the caller addressed it; empty for a direct exchange.
  std::shared_ptr<HTTPRequest> getCallersRequest() const;
  std::shared_ptr<HTTPTransport> getTransport() const;
  void setTransport(std::shared_ptr<HTTPTransport> transport);
  std::shared_ptr<HTTPCallback> getCallback() const;
  void setCallback(std::shared_ptr<HTTPCallback> callback);
  // The tunnel, or empty for a direct exchange or when it is gone.
  std::shared_ptr<HTTPRoute> getTunnel() const;

 private:
  mutable std::mutex mutex_;
  const std::shared_ptr<HTTPRequest> request_;
  const std::shared_ptr<HTTPRequest> callersRequest_;
  std::shared_ptr<HTTPTransport> transport_;
  std::shared_ptr<HTTPCallback> callback_;
  const std::weak_ptr<HTTPRoute> tunnel_;
};

#endif  // CORE_HTTP_HTTPSESSION_H_
