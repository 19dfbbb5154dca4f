// The HTTP passing side shared by the gateway's forward server and the
// relay: reads requests one at a time on a client connection, asks a router
// where each goes, and either answers it itself or writes it unchanged to
// the chosen upstream and streams the answer back unchanged. One upstream
// connection per client connection, kept while consecutive requests go to
// the same place; a client connection stays open while both sides keep it
// alive. Flow control: neither side buffers more than about a megabyte of
// the other's bytes. Between plain sockets, body bytes the framing need not
// read (the rest of a length, a chunk's data, all until the close) move
// inside the kernel (socket_pump.h), request bodies once the log kept its
// part; for a TLS client such answer bytes are read in large pieces, and a
// run of a megabyte or more is received, sealed and sent on threads of its
// own (tls_run_pump.h) while the client's requests wait.
//
// Every request is logged (request_log.h) with the status answered; a
// request whose upstream cannot be reached is answered with the router's
// failure status and body; when a connected upstream closes without a
// status line, the client connection is closed the same way (status 0 in
// the log).
#ifndef TESTBED_COMMON_PROXY_H_
#define TESTBED_COMMON_PROXY_H_

#include <event2/bufferevent.h>
#include <event2/event.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "http_head.h"
#include "request_log.h"

namespace testbed {

struct Route {
  bool forward = false;       // pass on to host:port; else answer status/body
  std::string host;
  int port = 0;
  int status = 0;             // the answer, or the answer when forward fails
  std::string body;
  std::string label;          // logged as the request's route
  // When set, the connection is handed over once the request's head was
  // read (its body not yet: those bytes stay in the input) and the proxy
  // lets go of it; the log entry keeps status 0.
  std::function<void(bufferevent* client, const HttpHead& head)> takeOver;
};

struct ConnectionOptions {
  std::string listener;
  bool tls = false;
  int slowMs = 0;             // delay before each request is handled
  int idleTimeoutMs = 0;      // 0: no idle time-out between requests
};

class ProxyServer {
 public:
  using Router = std::function<Route(const HttpHead& head, const NameValues& cookies)>;

  ProxyServer(event_base* base, RequestLog& log, Router router);
  ~ProxyServer();
  ProxyServer(const ProxyServer&) = delete;
  ProxyServer& operator=(const ProxyServer&) = delete;

  void adopt(bufferevent* client, const ConnectionOptions& options);
  // Closes every connection (a gateway going off line).
  void closeAll();
  void closeListener(const std::string& listener);
  int openConnections() const { return static_cast<int>(connections_.size()); }

 private:
  class Connection;
  friend class Connection;
  void finished(Connection* connection);
  void reap();

  event_base* base_;
  RequestLog& log_;
  Router router_;
  uint64_t nextConnection_ = 1;
  std::set<Connection*> connections_;
  std::vector<Connection*> dying_;
  event* reaper_ = nullptr;
};

}  // namespace testbed

#endif  // TESTBED_COMMON_PROXY_H_
