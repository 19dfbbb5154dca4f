// HTTPRoute: what the HTTP layer takes from a route its requests go by
// other than its own transport (a tunnel, which implements it): the route
// starts a session for a request, takes back the transport of a session
// that ended normally, and makes the connections its sessions' transports
// run on. So the client, the sessions and the transports know the route by
// this interface alone; HTTPSession holds it weakly.
#ifndef CORE_HTTP_HTTPROUTE_H_
#define CORE_HTTP_HTTPROUTE_H_

#include <memory>
#include <string>

class Connection;
class HTTPCallback;
class HTTPRequest;
class HTTPSession;

class HTTPRoute {
 public:
  virtual ~HTTPRoute() = default;

  // Starts one request through the route; the callback receives its
  // events. An empty result means the route cannot carry requests now.
  virtual std::shared_ptr<HTTPSession> send(std::shared_ptr<HTTPRequest> request,
                                            std::shared_ptr<HTTPCallback> callback) = 0;
  // A session that send returned has ended normally; its transport is still
  // bound to it (HTTPSession::getTransport), with its connection open when
  // that can carry the next request (otherwise the transport reconnects for
  // its next session). Called by that transport on the event-loop thread.
  virtual void sessionFinished(std::shared_ptr<HTTPSession> session) = 0;
  // A new connection of the kind registered under scheme (ConnectionFactory)
  // that runs over this route. Raises papa::unregistered_creator when no
  // kind has that key.
  virtual std::shared_ptr<Connection> newConnection(const std::string& scheme) = 0;
};

#endif  // CORE_HTTP_HTTPROUTE_H_
