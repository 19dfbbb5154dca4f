// Proxies as peers for tests, each on a free port of 127.0.0.1 and stopped
// with its object: tinyproxy and squid for HTTP CONNECT (optionally with
// Basic authentication) and microsocks for SOCKS5 (optionally with username
// and password).
#ifndef TESTS_SUPPORT_PROXY_SERVERS_H_
#define TESTS_SUPPORT_PROXY_SERVERS_H_

#include <string>

#include "support/peer_process.h"

namespace testsupport {

// user empty: no authentication asked.
class ProxyServer {
 public:
  enum Kind { kTinyproxy, kSquid, kMicrosocks };
  ProxyServer(Kind kind, const std::string& user, const std::string& password);
  bool started() const { return started_; }
  int port() const { return port_; }
  std::string log() const { return process_.log(); }

 private:
  bool startSquid(const std::string& program, const std::string& user,
                  const std::string& password);

  TempDir dir_;
  PeerProcess process_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_PROXY_SERVERS_H_
