// coturn as a TURN server on 127.0.0.1 for tests: long-term credentials
// (one user), loopback peers allowed, relay ports from a random slice of the
// dynamic range, verbose log on standard output. Stopped with the object.
#ifndef TESTS_SUPPORT_COTURN_SERVER_H_
#define TESTS_SUPPORT_COTURN_SERVER_H_

#include <cstdint>
#include <string>

#include "support/peer_process.h"

namespace testsupport {

// A turnserver.conf for coturn listening on ip:port (UDP and TCP), relaying
// from ports [minPort, maxPort] of ip, with long-term credentials for
// CoturnServer's one user, its pid file and database in folder, a verbose
// log on standard output, then extra (lines ending in a newline).
std::string coturnConfig(const std::string& ip, int port, int minPort, int maxPort,
                         const std::string& folder, const std::string& extra = "");

class CoturnServer {
 public:
  static constexpr const char* kUser = "alice";
  static constexpr const char* kPassword = "secret";
  static constexpr const char* kRealm = "example.org";

  // extra_config: more configuration lines (each ending in a newline).
  explicit CoturnServer(const std::string& extra_config = "");
  bool started() const { return started_; }
  uint16_t port() const { return static_cast<uint16_t>(port_); }
  std::string log() const { return process_.log(); }

 private:
  TempDir dir_;
  PeerProcess process_;
  int port_ = 0;
  bool started_ = false;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_COTURN_SERVER_H_
