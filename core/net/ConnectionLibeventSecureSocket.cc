#include "core/net/ConnectionLibeventSecureSocket.h"

#include <event2/buffer.h>
#include <event2/bufferevent.h>
#include <event2/bufferevent_ssl.h>
#include <event2/event.h>
#include <openssl/ssl.h>
#include <arpa/inet.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstddef>
#include <memory>
#include <string>
#include <utility>

#include "core/runtime/GlobalEnv.h"

namespace {

bool isNumericHost(const std::string& host) {
  unsigned char address[16];
  return inet_pton(AF_INET, host.c_str(), address) == 1 ||
         inet_pton(AF_INET6, host.c_str(), address) == 1;
}

}  // namespace

ConnectionLibeventSecureSocket::ConnectionLibeventSecureSocket(std::shared_ptr<Tunnel> tunnel)
    : ConnectionLibeventSocket(std::move(tunnel)) {}

ConnectionLibeventSecureSocket::~ConnectionLibeventSecureSocket() {
  if (tls_ == nullptr) return;  // the base releases a plain socket
  bufferevent* tls = tls_;
  bufferevent* socket = takeSocketBuffer();
  SSL* ssl = ssl_;
  tls_ = nullptr;
  ssl_ = nullptr;
  std::shared_ptr<GlobalEnv> env = loopEnv();
  env->execute([env, tls, socket, ssl] { releaseSecureBuffer(tls, socket, ssl); });
}

void ConnectionLibeventSecureSocket::handshake() {
  runOnLoop([this] { startTls(); });
}

void ConnectionLibeventSecureSocket::startTls() {
  if (tlsRequested_) return;
  tlsRequested_ = true;
  bufferevent* socket = socketBuffer();
  if (socket == nullptr) {
    raiseError(kSslSetupFailed);
    return;
  }
  // From here the socket's events go to the filter, not to us.
  bufferevent_setcb(socket, nullptr, nullptr, nullptr, nullptr);
  SSL* ssl = newSsl();
  if (ssl == nullptr) {
    failTls();
    return;
  }
  tls_ = bufferevent_openssl_filter_new(loopEnv()->getEventBase(), socket, ssl,
                                        BUFFEREVENT_SSL_CONNECTING, BEV_OPT_DEFER_CALLBACKS);
  if (tls_ == nullptr) {
    SSL_free(ssl);
    failTls();
    return;
  }
  ssl_ = ssl;
  // A TCP close without close notice is an end of stream, not an error.
  bufferevent_openssl_set_allow_dirty_shutdown(tls_, 1);
  bufferevent_setcb(tls_, &socketReadTrampoline, nullptr, &socketEventTrampoline, holder());
  bufferevent_enable(tls_, EV_READ | EV_WRITE);
  // The filter enabled the socket bufferevent's reads; the direct reads
  // stay the only reader.
  if (readsDirectly()) bufferevent_disable(socket, EV_READ);
  tlsActive_ = true;
}

void ConnectionLibeventSecureSocket::takeSocketBytes(const char* data, int length) {
  bufferevent* socket = socketBuffer();
  if (!tlsActive_ || socket == nullptr) {
    ConnectionLibeventSocket::takeSocketBytes(data, length);
    return;
  }
  if (!readsDirectly()) return;  // a record before it ended the stream
  evbuffer* input = bufferevent_get_input(socket);
  const std::size_t size = static_cast<std::size_t>(length);
  // Paused, the filter takes nothing: the piece waits, copied once.
  if (readingPaused()) {
    evbuffer_add(input, data, size);
    return;
  }
  // The filter decrypts the piece where it lies, saving a copy of every
  // byte.
  evbuffer_add_reference(input, data, size, nullptr, nullptr);
  bufferevent_trigger(socket, EV_READ, BEV_TRIG_IGNORE_WATERMARKS);
  // What the piece decrypted goes on now, as a plain socket's bytes do. Left
  // to the deferred callback, a wake-up's reads would pile up as plaintext:
  // a megabyte of blocks allocated and freed per wake-up, which the
  // allocator hands back to the system and faults in again. (The filter
  // runs no handler of ours, so reading is still not paused here.)
  onRead(tls_);
  // The reader reuses the piece's memory, so what the filter left of it (a
  // record's start, a handshake waiting to write) is copied: only that tail,
  // behind the bytes already kept, which stay where they are.
  const std::size_t left = evbuffer_get_length(input);
  if (left == 0) return;
  const std::size_t lent = std::min(left, size);
  std::unique_ptr<evbuffer, void (*)(evbuffer*)> kept(evbuffer_new(), &evbuffer_free);
  if (!kept || evbuffer_remove_buffer(input, kept.get(), left - lent) != static_cast<int>(left - lent)) {
    std::unique_ptr<char[]> rest(new char[left]);  // no room to move them: copy all
    evbuffer_remove(input, rest.get(), left);
    evbuffer_add(input, rest.get(), left);
    return;
  }
  evbuffer_drain(input, lent);
  evbuffer_add_buffer(input, kept.get());
  evbuffer_add(input, data + (size - lent), lent);
}

void ConnectionLibeventSecureSocket::socketReadsDone(SocketReader::Outcome outcome) {
  bufferevent* socket = socketBuffer();
  if (!tlsActive_ || socket == nullptr) {
    ConnectionLibeventSocket::socketReadsDone(outcome);
    return;
  }
  // The filter has been told of every piece; it hears of the end after the
  // last record.
  if (outcome == SocketReader::Outcome::kWaiting) return;
  holdDirectRead();  // a socket at its end stays readable
  const short what = outcome == SocketReader::Outcome::kEnd ? BEV_EVENT_EOF : BEV_EVENT_ERROR;
  bufferevent_trigger_event(socket, BEV_EVENT_READING | what, 0);
}

SSL* ConnectionLibeventSecureSocket::newSsl() const {
  SSL_CTX* context = loopEnv()->getSSLContext();
  if (context == nullptr) return nullptr;
  SSL* ssl = SSL_new(context);
  if (ssl == nullptr) return nullptr;
  // Under OpenSSL 3 a missing close notice would otherwise be a protocol error.
  SSL_set_options(ssl, SSL_OP_IGNORE_UNEXPECTED_EOF);
  std::string name = host();
  if (!name.empty() && name.back() == '.') name.pop_back();
  if (!name.empty() && !isNumericHost(name) && SSL_set_tlsext_host_name(ssl, name.c_str()) != 1) {
    SSL_free(ssl);
    return nullptr;
  }
  return ssl;
}

void ConnectionLibeventSecureSocket::failTls() {
  // The socket carries no more events; the stream is over.
  endStream(socketBuffer(), kSslSetupFailed);
}

void ConnectionLibeventSecureSocket::onRead(bufferevent* bev) {
  if (!tlsActive_ || bev == tls_) ConnectionLibeventSocket::onRead(bev);
}

void ConnectionLibeventSecureSocket::onEvent(bufferevent* bev, short events) {
  if (tlsActive_ && (events & BEV_EVENT_CONNECTED)) {
    raiseHandshakeComplete();
    return;
  }
  if ((events & (BEV_EVENT_EOF | BEV_EVENT_ERROR)) && tls_ != nullptr) {
    bufferevent_setcb(tls_, nullptr, nullptr, nullptr, nullptr);
    bufferevent_disable(tls_, EV_READ | EV_WRITE);
  }
  ConnectionLibeventSocket::onEvent(bev, events);
}

void ConnectionLibeventSecureSocket::applyReadPause(bool paused) {
  if (!tlsActive_ || tls_ == nullptr) {
    ConnectionLibeventSocket::applyReadPause(paused);
    return;
  }
  if (paused == readingPaused()) return;
  ConnectionLibeventSocket::applyReadPause(paused);  // the socket under the filter
  bufferevent* socket = socketBuffer();
  if (paused) {
    bufferevent_disable(tls_, EV_READ);
    return;
  }
  bufferevent_enable(tls_, EV_READ);
  // Records already taken from the socket wait in a buffer; no new bytes
  // may come to wake their reader, so wake it here.
  if (socket != nullptr && evbuffer_get_length(bufferevent_get_input(socket)) > 0) {
    bufferevent_trigger(socket, EV_READ, BEV_TRIG_DEFER_CALLBACKS | BEV_TRIG_IGNORE_WATERMARKS);
  }
  if (evbuffer_get_length(bufferevent_get_input(tls_)) > 0) {
    bufferevent_trigger(tls_, EV_READ, BEV_TRIG_DEFER_CALLBACKS | BEV_TRIG_IGNORE_WATERMARKS);
  }
}

int ConnectionLibeventSecureSocket::bufferWrite(const char* data, int length) {
  if (!tlsActive_) return ConnectionLibeventSocket::bufferWrite(data, length);
  return bufferevent_write(tls_, data, static_cast<std::size_t>(length));
}

void ConnectionLibeventSecureSocket::releaseSecureBuffer(bufferevent* tls, bufferevent* socket,
                                                         SSL* ssl) {
  bufferevent_setcb(tls, nullptr, nullptr, nullptr, nullptr);
  bufferevent_disable(tls, EV_READ | EV_WRITE);
  bufferevent_setcb(socket, nullptr, nullptr, nullptr, nullptr);
  bufferevent_disable(socket, EV_READ | EV_WRITE);
  // Queue our close notice without waiting for the peer's, and give it one
  // chance to leave before the socket is shut.
  SSL_set_shutdown(ssl, SSL_RECEIVED_SHUTDOWN);
  SSL_shutdown(ssl);
  evutil_socket_t fd = bufferevent_getfd(socket);
  if (fd >= 0) {
    evbuffer_write(bufferevent_get_output(socket), fd);
    shutdown(fd, SHUT_RDWR);
  }
  bufferevent_free(tls);
  bufferevent_free(socket);  // the filter's own reference keeps it until the filter goes
  SSL_free(ssl);
}

void registerConnectionLibeventSecureSocket() {
  using Registra = papa::registra<Connection, ConnectionLibeventSecureSocket, std::string, 1,
                                  std::shared_ptr<Tunnel>>;
  static Registra byClass("ConnectionLibeventSecureSocket");
  static Registra https("https");
}
