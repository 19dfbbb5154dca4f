/*
 * Starts one of three real proxies on a loopback port, with a login when a user is given. The
 * constructor finds the program and passes a launch callback to startOnFreePorts, which may call
 * it again with another port, so configuration and arguments are built inside the callback. Squid
 * has its own path because it needs a password file and access rules prepared first. The outcome
 * is left in started_ and port_.
 */
#include "support/proxy_servers.h"

#include <sys/stat.h>

#include <vector>

namespace testsupport {

// squid drops to its own user: its folder must be open to it.
bool ProxyServer::startSquid(const std::string& program, const std::string& user,
                             const std::string& password) {
  chmod(dir_.path().c_str(), 0777);
  std::string rules = "http_access allow localnet\n";
  if (!user.empty()) {
    std::string hashed = dir_.path() + "/hash";
    // The hash arrives through the command's output file. If openssl is not installed, its path is
    // empty, the command fails and so does the start.
    if (runCommand({findProgram("openssl"), "passwd", "-apr1", password}, hashed) != 0) return false;
    // The newline from openssl must go, since the hash becomes part of a "user:hash" line.
    std::string hash = readFile(hashed);
    while (!hash.empty() && (hash.back() == '\n' || hash.back() == '\r')) hash.pop_back();
    std::string users = dir_.writeFile("passwd", user + ":" + hash + "\n");
    chmod(users.c_str(), 0644);
    // Conditions on one http_access line must all hold, so a request needs both the loopback
    // source and a valid login.
    rules = "auth_param basic program /usr/lib/squid/basic_ncsa_auth " + users +
            "\nacl authed proxy_auth REQUIRED\nhttp_access allow localnet authed\n";
  }
  std::vector<int> ports;
  started_ = startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
    // Squid applies the first http_access line that matches, so the rules must stand before "deny
    // all", and the localnet acl before the rules that use it.
    std::string conf = dir_.writeFile(
        "squid.conf", "http_port 127.0.0.1:" + std::to_string(p[0]) + "\npid_filename " +
                          dir_.path() + "/squid.pid\ncache_log " + dir_.path() +
                          "/cache.log\naccess_log " + dir_.path() +
                          "/access.log\ncache deny all\ncache_mem 8 MB\ncoredump_dir " +
                          dir_.path() + "\nacl localnet src 127.0.0.1\n" + rules +
                          "http_access deny all\nshutdown_lifetime 0 seconds\n");
    chmod(conf.c_str(), 0644);
    // -N keeps squid in the foreground; a daemon would detach and its starter would look like a
    // dead peer.
    return process_.start({program, "-N", "-f", conf}, dir_.path() + "/proxy.log");
  });
  // Port 0 stands for a proxy that did not start.
  port_ = started_ ? ports[0] : 0;
  return started_;
}

ProxyServer::ProxyServer(Kind kind, const std::string& user, const std::string& password) {
  std::string program = findProgram(kind == kTinyproxy ? "tinyproxy"
                                    : kind == kSquid   ? "squid"
                                                       : "microsocks");
  // A missing program is no error here: the constructor returns without starting anything.
  if (program.empty()) return;
  if (kind == kSquid) {
    startSquid(program, user, password);
    return;
  }
  std::vector<int> ports;
  started_ = startOnFreePorts(process_, 1, &ports, [&](const std::vector<int>& p) {
    std::vector<std::string> argv = {program};
    if (kind == kTinyproxy) {
      std::string conf = dir_.writeFile(
          "tinyproxy.conf",
          "Port " + std::to_string(p[0]) + "\nListen 127.0.0.1\nTimeout 60\n"
          "Allow 127.0.0.1\nLogLevel Info\nMaxClients 20\n" +
              (user.empty() ? std::string() : "BasicAuth " + user + " " + password + "\n"));
      // -d keeps tinyproxy in the foreground, so the process being watched is the proxy itself.
      argv.insert(argv.end(), {"-d", "-c", conf});
    } else {
      // microsocks gets its address, port and login as arguments and needs no configuration file.
      argv.insert(argv.end(), {"-i", "127.0.0.1", "-p", std::to_string(p[0])});
      if (!user.empty()) argv.insert(argv.end(), {"-u", user, "-P", password});
    }
    return process_.start(argv, dir_.path() + "/proxy.log");
  });
  port_ = started_ ? ports[0] : 0;
}

}  // namespace testsupport
