/*
 * Holds what the connection kinds share: checks on writes, traffic counting and the way events
 * reach the handler. write checks its buffer and passes it to the kind's doWrite; received pieces
 * come back through onData. onData and the raise methods take a strong reference from eventHandler
 * and call with the mutex free, so the handler can be replaced from inside the call.
 */
#include "core/net/Connection.h"

#include <stdexcept>
#include <utility>

#include "core/runtime/GlobalEnv.h"

Connection::Connection(const std::shared_ptr<Tunnel>& tunnel) : tunnel_(tunnel) {}

Connection::~Connection() = default;

void Connection::write(const char* data, int length) {
  if (length < 0 || (data == nullptr && length > 0)) {
    throw std::invalid_argument("Connection::write: bad buffer");
  }
  GlobalEnv::getInstance();  // throws without a runtime object
  // Checked after the runtime object, so an empty write without one still throws.
  if (length == 0) return;
  doWrite(data, length);
}

void Connection::handshake() {}

bool Connection::isRegularSocket() { return false; }

void Connection::setEventHandler(std::shared_ptr<ConnectionEventHandler> handler) {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  handler_ = handler;
}

void Connection::setTimeout(int timeout) { timeout_ = timeout; }

void Connection::pauseReading(bool) {}

int Connection::getTimeout() const { return timeout_; }

std::shared_ptr<Tunnel> Connection::getTunnel() { return tunnel_.lock(); }

void Connection::onData(const char* data, int length) {
  // Counted before the handler is looked up, so pieces that arrive with no handler count too.
  // length must not be negative, or the cast makes it a huge count.
  GlobalEnv::getInstance()->addBytesReceived(static_cast<std::uint64_t>(length));
  std::shared_ptr<ConnectionEventHandler> handler = eventHandler();
  if (handler) handler->dataReceived(data, length);
}

void Connection::countSent(int length) {
  GlobalEnv::getInstance()->addBytesSent(static_cast<std::uint64_t>(length));
}

std::shared_ptr<ConnectionEventHandler> Connection::eventHandler() const {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  // The strong reference keeps the handler alive for the call, even if clearEventHandler runs
  // meanwhile.
  return handler_.lock();
}

void Connection::clearEventHandler() {
  std::lock_guard<std::mutex> lock(handlerMutex_);
  handler_.reset();
}

void Connection::raiseError(const std::string& text) {
  std::shared_ptr<ConnectionEventHandler> handler = eventHandler();
  if (handler) handler->error(text);
}

void Connection::raiseDisconnected() {
  std::shared_ptr<ConnectionEventHandler> handler = eventHandler();
  if (handler) handler->disconnected();
}

void Connection::raiseConnected() {
  std::shared_ptr<ConnectionEventHandler> handler = eventHandler();
  if (handler) handler->connected();
}

void Connection::raiseHandshakeComplete() {
  std::shared_ptr<ConnectionEventHandler> handler = eventHandler();
  if (handler) handler->handshakeComplete();
}
