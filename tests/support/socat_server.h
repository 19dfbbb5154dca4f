// socat on 127.0.0.1 as a plain TCP peer for connection tests: an echo
// server, a sink that stores what it receives so the test can count the
// bytes, or a port forward to another local port (a router's mapping that
// can be taken away: stopping it closes the connections through it). Each
// accepted connection gets its own socat child. Servers that
// reset or close right after accepting are in abrupt_server.h.
#ifndef TESTS_SUPPORT_SOCAT_SERVER_H_
#define TESTS_SUPPORT_SOCAT_SERVER_H_

#include <cstdint>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

enum class SocatMode {
  kEcho,  // sends back every byte it receives
  kSink,  // reads and keeps everything, sends nothing
  kForward,  // connects each accepted connection to 127.0.0.1:<target port>
};

class SocatServer {
 public:
  // targetPort: where kForward connects to; unused by the other modes.
  explicit SocatServer(SocatMode mode, int targetPort = -1);
  SocatServer(const SocatServer&) = delete;
  SocatServer& operator=(const SocatServer&) = delete;

  // Returns once the port accepts; false (reason in log()) otherwise.
  bool start();
  // Ends the program and every connection it carries.
  void stop() { process_.stop(); }
  int port() const { return ports_.empty() ? -1 : ports_[0]; }

  // Sink: the bytes received so far over all connections, in arrival order
  // per connection.
  std::string received() const;
  uint64_t receivedSize() const;

  std::string log() const { return setupError_ + process_.log(); }

 private:
  SocatMode mode_;
  int targetPort_;
  TempDir dir_;
  std::string setupError_;
  std::vector<int> ports_;
  PeerProcess process_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SOCAT_SERVER_H_
