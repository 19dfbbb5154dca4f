// The service's HTTP relay: the client reaches a gateway through it when no
// forward works. Requests are routed by their GC_ID cookie to that
// gateway's link listener and passed on unchanged, cookies kept; the answer
// streams back. A gateway it does not know or cannot reach is answered 502
// with a Content-Length body. Client connections stay open between requests
// until the idle time-out; accepted connections are counted per listener:
//   "plain"     relayPort: HTTP, or HTTPS when the client opens with TLS
//   "tls"       relayPortTLS: HTTPS
//   "port1443"  the plain-HTTP port 1443 (or the port standing for it)
#ifndef TESTBED_HTTPRELAY_HTTP_RELAY_H_
#define TESTBED_HTTPRELAY_HTTP_RELAY_H_

#include <event2/event.h>
#include <json/value.h>
#include <openssl/ssl.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "listener.h"
#include "proxy.h"
#include "request_log.h"

namespace httprelay {

struct RelayConfig {
  std::string host = "127.0.0.1";
  int plainPort = 0;
  int tlsPort = 0;
  int port1443 = 0;
  int idleTimeoutMs = 60000;
  std::map<uint32_t, std::pair<std::string, int>> gateways;  // id -> link host, port

  bool read(const Json::Value& config, std::string* error);
};

class HttpRelay {
 public:
  HttpRelay(event_base* base, const RelayConfig& config, SSL_CTX* tls);
  HttpRelay(const HttpRelay&) = delete;
  HttpRelay& operator=(const HttpRelay&) = delete;

  bool open(std::string* error);
  Json::Value ports() const;
  testbed::RequestLog& log() { return log_; }
  bool applyKnobs(const Json::Value& knobs, std::string* error);
  Json::Value stats() const;
  void resetStats();

 private:
  testbed::Route route(const testbed::NameValues& cookies) const;

  RelayConfig config_;
  testbed::RequestLog log_;
  testbed::ProxyServer proxy_;
  std::map<std::string, std::unique_ptr<testbed::Listener>> listeners_;
};

}  // namespace httprelay

#endif  // TESTBED_HTTPRELAY_HTTP_RELAY_H_
