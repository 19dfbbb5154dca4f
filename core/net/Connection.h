// One client byte stream to a host and port, made by key through the
// connection registry (ConnectionFactory) with the tunnel it runs over:
// "http" and "telnet" make a plain TCP connection, "https" a TLS one.
// Everything that happens on it reaches one ConnectionEventHandler.
//
// Calling order: create; setEventHandler; connect once; after connected
// (and for TLS after handshake and handshakeComplete) write any number of
// times; close; drop the reference.
//
// Failures: misuse raises from connect (std::logic_error); failures after
// connect arrive as ConnectionEventHandler::error with one of these texts:
//   "cannot resolve hostname <host>"    the host name did not resolve
//   "invalid port <port>"               the port is not a number in 1..65535
//   "ERROR from bufferevent"            the socket failed (refused, reset...)
//   "ERROR - bufferevent_write failed"  a write could not be queued
//   "ERROR - error creating SSL socket" the TLS layer could not be set up
// The end of the peer's stream is disconnected, not an error.
//
// Invariants: the connection never owns its tunnel or its handler (both
// weak); close drops the handler first, so a close on the loop thread is
// followed by no event. The runtime object's traffic counters grow by the
// bytes a connection actually hands to its transport and the bytes it
// delivers, so dropped writes are not counted.
#ifndef CORE_NET_CONNECTION_H_
#define CORE_NET_CONNECTION_H_

#include <atomic>
#include <memory>
#include <mutex>
#include <string>

#include "core/net/ConnectionEventHandler.h"
#include "core/registry/factory.h"

class Tunnel;

class Connection {
 public:
  explicit Connection(const std::shared_ptr<Tunnel>& tunnel);
  virtual ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // port is the decimal port number; the third argument is unused.
  virtual void connect(const std::string& host, const std::string& port, int) = 0;
  virtual void close() = 0;
  // Needs a runtime object (GlobalEnvNotPresentException otherwise);
  // std::invalid_argument for a negative length or null data.
  virtual void write(const char* data, int length);
  virtual void handshake();
  // True for the kinds that own a real socket.
  virtual bool isRegularSocket();
  virtual void setEventHandler(std::shared_ptr<ConnectionEventHandler> handler);
  virtual void setTimeout(int timeout);
  // Stops (true) or restarts (false) taking bytes from the peer, so a slow
  // consumer holds the sender back; bytes already taken are still delivered.
  // The kinds that cannot stop ignore it.
  virtual void pauseReading(bool paused);
  virtual int getTimeout() const;
  // Empty when the connection was made without a tunnel or it is gone.
  std::shared_ptr<Tunnel> getTunnel();

 protected:
  // Takes over the bytes of write; called by write only.
  virtual void doWrite(const char* data, int length) = 0;
  // Counts a received piece and delivers it; the kinds hand every piece here.
  virtual void onData(const char* data, int length);

  // Counts bytes the kind has handed to its transport.
  static void countSent(int length);

  std::shared_ptr<ConnectionEventHandler> eventHandler() const;
  void clearEventHandler();
  void raiseError(const std::string& text);
  void raiseDisconnected();
  void raiseConnected();
  void raiseHandshakeComplete();

 private:
  std::atomic<int> timeout_{0};
  std::weak_ptr<Tunnel> tunnel_;
  mutable std::mutex handlerMutex_;  // guards handler_ only, never held across a call
  std::weak_ptr<ConnectionEventHandler> handler_;
};

using ConnectionFactory = papa::factory<Connection, std::string, 1, std::shared_ptr<Tunnel>>;

#endif  // CORE_NET_CONNECTION_H_
