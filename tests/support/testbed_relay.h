// The test relay (testbed-relay) as a peer: started on a free port on
// 127.0.0.1 with the given knobs, stopped when the object goes. Its log
// lines tell tests which relay messages it handled.
#ifndef TESTS_SUPPORT_TESTBED_RELAY_H_
#define TESTS_SUPPORT_TESTBED_RELAY_H_

#include <chrono>
#include <string>
#include <vector>

#include "support/peer_process.h"

namespace testsupport {

class TestbedRelay {
 public:
  bool start(const std::vector<std::string>& flags);
  int port() const { return port_; }
  std::string log() const { return process_.log(); }
  bool running() const { return process_.running(); }
  // Lines of the log that contain text.
  size_t count(const std::string& text) const;
  // Waits until the log holds text at least `times` times.
  bool waitForLog(const std::string& text,
                  std::chrono::milliseconds timeout = std::chrono::seconds(20),
                  size_t times = 1) const;

 private:
  TempDir dir_;
  PeerProcess process_;
  int port_ = -1;
};

}  // namespace testsupport

#endif  // TESTS_SUPPORT_TESTBED_RELAY_H_
