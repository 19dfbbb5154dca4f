#include "support/coturn_server.h"

#include <sys/socket.h>

#include <random>

namespace testsupport {

std::string coturnConfig(const std::string& ip, int port, int minPort, int maxPort,
                         const std::string& folder, const std::string& extra) {
  // One relay thread: with more, coturn opens a UDP socket per thread on the
  // listening port (SO_REUSEPORT), one after another and after the TCP
  // listener that fixtures wait for. Requests of one client could then reach
  // two threads, the second without the first's session, and an
  // authenticated request be challenged afresh. With one thread the UDP
  // socket opens before the TCP listener.
  return "listening-ip=" + ip + "\nlistening-port=" + std::to_string(port) + "\nrelay-ip=" + ip +
         "\nmin-port=" + std::to_string(minPort) + "\nmax-port=" + std::to_string(maxPort) +
         "\nrelay-threads=1\nlt-cred-mech\nuser=" + CoturnServer::kUser + ":" +
         CoturnServer::kPassword + "\nrealm=" + CoturnServer::kRealm +
         "\nno-tls\nno-dtls\nno-cli\nfingerprint\nlog-file=stdout\nsimple-log\nverbose\n"
         "pidfile=" + folder + "/turnserver.pid\nuserdb=" + folder + "/turndb\n" + extra;
}

CoturnServer::CoturnServer(const std::string& extra_config) {
  std::string program = findProgram("turnserver");
  if (program.empty()) return;
  // Relay ports somewhere in the dynamic range, away from other tests' picks.
  std::random_device rd;
  int min_port = 50000 + static_cast<int>(rd() % 10000);
  std::vector<int> ports;
  started_ = startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
    std::string conf = dir_.writeFile(
        "turnserver.conf", coturnConfig("127.0.0.1", p[0], min_port, min_port + 100, dir_.path(),
                                        "allow-loopback-peers\n" + extra_config));
    return process_.start({program, "-c", conf}, dir_.path() + "/turnserver.log");
  });
  port_ = started_ ? ports[0] : 0;
}

}  // namespace testsupport
