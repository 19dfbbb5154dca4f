#include "support/coturn_server.h"

#include <sys/socket.h>

#include <random>

namespace testsupport {

CoturnServer::CoturnServer(const std::string& extra_config) {
  std::string program = findProgram("turnserver");
  if (program.empty()) return;
  // Relay ports somewhere in the dynamic range, away from other tests' picks.
  std::random_device rd;
  int min_port = 50000 + static_cast<int>(rd() % 10000);
  std::vector<int> ports;
  started_ = startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
    std::string conf = dir_.writeFile(
        "turnserver.conf",
        "listening-ip=127.0.0.1\n"
        "listening-port=" + std::to_string(p[0]) + "\n"
        "relay-ip=127.0.0.1\n"
        "min-port=" + std::to_string(min_port) + "\n"
        "max-port=" + std::to_string(min_port + 100) + "\n"
        "lt-cred-mech\n"
        "user=" + std::string(kUser) + ":" + kPassword + "\n"
        "realm=" + kRealm + "\n"
        "allow-loopback-peers\n"
        "no-tls\nno-dtls\nno-cli\n"
        "fingerprint\n"
        "log-file=stdout\nsimple-log\nverbose\n"
        "pidfile=" + dir_.path() + "/turnserver.pid\n"
        "userdb=" + dir_.path() + "/turndb\n" + extra_config);
    return process_.start({program, "-c", conf}, dir_.path() + "/turnserver.log");
  });
  port_ = started_ ? ports[0] : 0;
}

}  // namespace testsupport
