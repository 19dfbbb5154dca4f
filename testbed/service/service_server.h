// The service's HTTP side on 127.0.0.1 (libevent's evhttp): reads each
// request, logs it, applies the matching fault and answers it through the
// account routes below "/app", the site routes beside it, or the control
// routes for the fixture's paths (those are neither logged nor faulted). A candidate search is answered
// once the gateway has answered (ice_rendezvous.h). Single-threaded:
// everything runs on the event base given. With listenTls the same routes
// answer over TLS on a second port as well: the site's address for clients
// that verify the service's certificate.
#ifndef TESTBED_SERVICE_SERVICE_SERVER_H_
#define TESTBED_SERVICE_SERVICE_SERVER_H_

#include <event2/event.h>
#include <event2/http.h>
#include <openssl/ssl.h>

#include <list>
#include <memory>
#include <string>

#include "account.h"
#include "account_routes.h"
#include "control_routes.h"
#include "fault_table.h"
#include "ice_rendezvous.h"
#include "request_log.h"
#include "site_routes.h"

namespace service {

class ServiceServer {
 public:
  // mediaFolder: where made media are kept (event_media.h).
  ServiceServer(event_base* base, Account& account, const std::string& mediaFolder);
  ~ServiceServer();
  ServiceServer(const ServiceServer&) = delete;
  ServiceServer& operator=(const ServiceServer&) = delete;

  // Listens on 127.0.0.1:port (0: the system picks); *boundPort gets it.
  bool listen(int port, int* boundPort, std::string* error);
  // Listens over TLS on 127.0.0.1:port with `context`, which it takes.
  bool listenTls(SSL_CTX* context, int port, int* boundPort, std::string* error);
  // The candidate search's gateways (ice_rendezvous.h).
  IceRendezvous& ice() { return ice_; }

 private:
  // An answer held back by a delay fault.
  struct Delayed {
    ServiceServer* server;
    evhttp_request* request;
    Answer answer;
    int cutBytes;
    event* timer;
  };

  static void onRequest(evhttp_request* request, void* self);
  static bufferevent* onTlsConnection(event_base* base, void* self);
  evhttp* makeHttp();
  static bool bind(evhttp* http, int port, int* boundPort, std::string* error);
  static void onDelayed(evutil_socket_t, short, void* arg);
  void handle(evhttp_request* request);
  void respond(evhttp_request* request, const Incoming& in, const std::string& target,
               const std::string& cookieHeader, Answer answer, const Fault* fault);
  Incoming read(evhttp_request* request, std::string* target, std::string* cookieHeader) const;
  // cutBytes: -1 the whole answer, kDrop none (the connection closes).
  static constexpr int kDrop = -2;
  void send(evhttp_request* request, const Answer& answer, int cutBytes);
  void delay(evhttp_request* request, const Answer& answer, const Fault& fault);

  event_base* base_;
  evhttp* http_;
  evhttp* tlsHttp_ = nullptr;
  SSL_CTX* tls_ = nullptr;
  RequestLog log_;
  FaultTable faults_;
  AccountRoutes routes_;
  SiteRoutes site_;
  ControlRoutes control_;
  IceRendezvous ice_;
  std::list<std::unique_ptr<Delayed>> delayed_;
};

}  // namespace service

#endif  // TESTBED_SERVICE_SERVICE_SERVER_H_
