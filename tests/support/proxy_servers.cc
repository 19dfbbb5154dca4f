#include "support/proxy_servers.h"

#include <vector>

namespace testsupport {

ProxyServer::ProxyServer(Kind kind, const std::string& user, const std::string& password) {
  std::string program = findProgram(kind == kTinyproxy ? "tinyproxy" : "microsocks");
  if (program.empty()) return;
  std::vector<int> ports;
  started_ = startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
    std::vector<std::string> argv = {program};
    if (kind == kTinyproxy) {
      std::string conf = dir_.writeFile(
          "tinyproxy.conf",
          "Port " + std::to_string(p[0]) + "\nListen 127.0.0.1\nTimeout 60\n"
          "Allow 127.0.0.1\nLogLevel Info\nMaxClients 20\n" +
              (user.empty() ? std::string() : "BasicAuth " + user + " " + password + "\n"));
      argv.insert(argv.end(), {"-d", "-c", conf});
    } else {
      argv.insert(argv.end(), {"-i", "127.0.0.1", "-p", std::to_string(p[0])});
      if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    }
    return process_.start(argv, dir_.path() + "/proxy.log");
  });
  port_ = started_ ? ports[0] : 0;
}

}  // namespace testsupport
