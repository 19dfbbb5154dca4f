// What a Connection tells its user. The user hands a shared handler to
// Connection::setEventHandler; the connection keeps only a weak reference,
// so a handler that is gone simply receives nothing.
//
// Every call arrives on the event-loop thread. Bytes passed to
// dataReceived are valid during the call only. The end of a stream is
// reported once, by error or disconnected; a write that could not be queued
// is reported by error without ending the stream.
#ifndef CORE_NET_CONNECTIONEVENTHANDLER_H_
#define CORE_NET_CONNECTIONEVENTHANDLER_H_

#include <string>

class ConnectionEventHandler {
 public:
  virtual ~ConnectionEventHandler() = default;

  // The connection failed; text says how (see Connection.h).
  virtual void error(std::string text) = 0;
  // The peer ended the stream.
  virtual void disconnected() = 0;
  // The stream is established and may be written.
  virtual void connected() = 0;
  virtual void dataReceived(const char* data, int length) = 0;
  // The TLS handshake of a secure connection finished.
  virtual void handshakeComplete() {}
};

#endif  // CORE_NET_CONNECTIONEVENTHANDLER_H_
