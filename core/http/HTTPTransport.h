// HTTPTransport: the carrier of HTTP sessions over one connection at a
// time. It writes a session's request, reads the answer and reports it to
// the session's callback (HTTPCallback). A transport outlives its sessions:
// one that ends normally leaves the connection open for the next session.
// Made by name through papa::factory<HTTPTransport, std::string, 0>
// ("HTTPTransportDirect").
//
// Every operation may be called from any thread; the work runs on the
// event-loop thread in the order of the calls.
#ifndef CORE_HTTP_HTTPTRANSPORT_H_
#define CORE_HTTP_HTTPTRANSPORT_H_

#include <memory>

class HTTPSession;

class HTTPTransport {
 public:
  // Binds the session and runs its exchange. May raise
  // papa::unregistered_creator when the request's scheme names no
  // connection kind.
  virtual void send(std::shared_ptr<HTTPSession> session) = 0;
  // Binds the session without starting it; an empty pointer unbinds.
  virtual void setSession(std::shared_ptr<HTTPSession> session) = 0;
  // Ends the current session. The connection is kept for the next session
  // only when the answer was read exactly to its end and neither side asked
  // to close; otherwise it is closed (the next session reconnects). A
  // session that came through a tunnel goes back to it
  // (HTTPRoute::sessionFinished), which takes the transport back.
  virtual void close() = 0;
  // Ends the current session and closes the connection; the session does
  // not go back to its tunnel.
  virtual void abort() = 0;
  // More request bytes: straight onto the connection once it is up,
  // otherwise appended to the request's body. A request sent again after
  // an answered challenge carries them again behind its new head.
  virtual void write(const unsigned char* data, int length) = 0;
  // Stops (true) or restarts taking the answer's bytes from the connection,
  // so a slow reader of a streamed answer holds the server back. A kind
  // that cannot stop ignores it.
  virtual void pauseReading(bool) {}
  virtual ~HTTPTransport() = default;
};

#endif  // CORE_HTTP_HTTPTRANSPORT_H_
