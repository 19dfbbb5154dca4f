// Tunnel: a route by which HTTP requests reach the devices behind one
// gateway. This is the part of a tunnel that the HTTP client and transport
// use: starting an exchange through it, and handing back a session that
// ended normally so the tunnel can keep its transport (and that transport's
// open connection) for the next request to the same device.
//
// The tunnel kinds (how a tunnel opens, verifies and closes) build on this.
#ifndef CORE_TUNNEL_TUNNEL_H_
#define CORE_TUNNEL_TUNNEL_H_

#include <memory>

class HTTPCallback;
class HTTPRequest;
class HTTPSession;

class Tunnel : public std::enable_shared_from_this<Tunnel> {
 public:
  virtual ~Tunnel() = default;

  // Starts one request through the tunnel; the callback receives its
  // events. An empty result means the tunnel cannot carry requests now.
  virtual std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                            std::shared_ptr<HTTPCallback> callback) = 0;

  // A session that send returned has ended normally; its transport is still
  // bound to it (HTTPSession::getTransport), with its connection open when
  // that can carry the next request (otherwise the transport reconnects for
  // its next session). Called by that transport on the event-loop thread.
  virtual void sessionFinished(std::shared_ptr<HTTPSession> session) = 0;
};

#endif  // CORE_TUNNEL_TUNNEL_H_
