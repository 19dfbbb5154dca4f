/*
 * Turns the chosen mode into a socat command line and starts it on a port that startOnFreePorts
 * supplies. What a sink receives goes to a file in the scratch folder, from which the test reads
 * it back.
 */
#include "support/socat_server.h"

#include <sys/stat.h>

namespace testsupport {

SocatServer::SocatServer(SocatMode mode, int targetPort) : mode_(mode), targetPort_(targetPort) {}

bool SocatServer::start() {
  std::string socat = findProgram("socat");
  if (socat.empty()) {
    setupError_ = "socat is not installed (scripts/setup installs it)";
    return false;
  }
  std::string sinkPath = dir_.path() + "/sink.bin";
  // The sink's OPEN address has no option to create the file, so it must exist beforehand.
  dir_.writeFile("sink.bin", "");
  return startOnFreePorts(process_, 1, &ports_, [&](const std::vector<int>& ports) {
    std::string listen = "TCP-LISTEN:" + std::to_string(ports[0]) + ",bind=127.0.0.1,reuseaddr,fork";
    std::vector<std::string> argv;
    if (mode_ == SocatMode::kEcho) {
      argv = {socat, listen, "PIPE"};
    } else if (mode_ == SocatMode::kForward) {
      argv = {socat, listen, "TCP:127.0.0.1:" + std::to_string(targetPort_)};
    } else {
      // "fork" gives each connection its own child; "append" keeps a later one from overwriting
      // what an earlier one stored.
      argv = {socat, "-u", listen, "OPEN:" + sinkPath + ",wronly,append"};
    }
    return process_.start(argv, dir_.path() + "/socat.log");
  });
}

std::string SocatServer::received() const { return readFile(dir_.path() + "/sink.bin"); }

uint64_t SocatServer::receivedSize() const {
  struct stat st;
  if (stat((dir_.path() + "/sink.bin").c_str(), &st) != 0) return 0;
  return static_cast<uint64_t>(st.st_size);
}

}  // namespace testsupport
