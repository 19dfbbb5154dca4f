// One listening port of a testbed program, with the faults a test sets on
// it: refused (nothing listens, but the port stays reserved to the listener,
// so it listens on the same port again when the fault ends), closed
// (accepted, closed at once), blackholed (accepted, read and dropped, never
// answered). Accepted connections are handed on as
// bufferevents, over TLS when the listener speaks it; an "auto" listener
// looks at the first byte to tell a TLS handshake from plain HTTP.
#ifndef TESTBED_COMMON_LISTENER_H_
#define TESTBED_COMMON_LISTENER_H_

#include <event2/bufferevent.h>
#include <event2/event.h>
#include <event2/listener.h>
#include <openssl/ssl.h>

#include <functional>
#include <set>
#include <string>

namespace testbed {

enum class Fault { kNone, kRefused, kClosed, kBlackholed };
enum class Security { kPlain, kTls, kAuto };

// "none", "refused", "closed", "blackholed"; false for another text.
bool parseFault(const std::string& text, Fault* fault);

// Lets go of a connection a listener handed on once what was queued for it
// has been written. A TLS connection runs as a filter whose records wait in
// its socket's own queue: the connection lives on, its callbacks the
// caller's no more, until the queue has left (or kLingerMs pass without
// progress, or the socket fails), then closes. A plain connection, or one
// with nothing left, is freed at once. Use it for a close that ends an
// answer, from any callback; an abort frees the connection.
constexpr int kLingerMs = 5000;
void releaseConnection(bufferevent* connection);

class Listener {
 public:
  // name: how the log calls the listener; tls: the context for kTls/kAuto.
  using Accepted = std::function<void(bufferevent* connection, bool tls)>;
  Listener(event_base* base, std::string name, Security security, SSL_CTX* tls, Accepted accepted);
  ~Listener();
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Binds host:port (0: the system picks); false and *error on failure.
  bool open(const std::string& host, int port, std::string* error);
  int port() const { return port_; }
  const std::string& name() const { return name_; }
  bool tls() const { return security_ == Security::kTls; }
  // False when a refused listener could not reopen its port.
  bool setFault(Fault fault);
  Fault fault() const { return fault_; }
  int accepted() const { return accepted_; }
  void resetCount() { accepted_ = 0; }
  // Ends the blackholed connections.
  void dropHeld();

 private:
  static void onAccept(evconnlistener*, evutil_socket_t fd, sockaddr*, int, void* self);
  static void onFirstByte(evutil_socket_t fd, short, void* arg);
  static void onHeldEvent(bufferevent* bev, short, void* self);
  static void onHeldRead(bufferevent* bev, void*);
  bool bind(std::string* error);
  bool reservePort();
  void handOn(evutil_socket_t fd, bool tls);

  event_base* base_;
  std::string name_;
  Security security_;
  SSL_CTX* tlsContext_;
  Accepted accepted_cb_;
  std::string host_;
  int port_ = 0;
  evconnlistener* listener_ = nullptr;
  int reserved_ = -1;  // holds the port while refused
  Fault fault_ = Fault::kNone;
  int accepted_ = 0;
  std::set<bufferevent*> held_;
  std::set<event*> peeking_;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_LISTENER_H_
