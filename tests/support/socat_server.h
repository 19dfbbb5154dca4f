// socat on 127.0.0.1 as a plain TCP peer for connection tests: an echo
// server, or a sink that stores what it receives so the test can count the
// bytes. Each accepted connection gets its own socat child. Servers that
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
};

class SocatServer {
 public:
  explicit SocatServer(SocatMode mode);
  SocatServer(const SocatServer&) = delete;
  SocatServer& operator=(const SocatServer&) = delete;

  // Returns once the port accepts; false (reason in log()) otherwise.
  bool start();
  int port() const { return ports_.empty() ? -1 : ports_[0]; }

  // Sink: the bytes received so far over all connections, in arrival order
  // per connection.
  std::string received() const;
  uint64_t receivedSize() const;

  std::string log() const { return setupError_ + process_.log(); }

 private:
  SocatMode mode_;
  TempDir dir_;
  std::string setupError_;
  std::vector<int> ports_;
  PeerProcess process_;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_SOCAT_SERVER_H_
