/*
 * Runs openssl s_server or socat as a child process on a loopback port, depending on the mode.
 * start() finds the program, prepares the files it reads and launches the argument list that
 * command() builds for the chosen port.
 */
#include "support/openssl_server.h"

namespace testsupport {

OpenSslServer::OpenSslServer(OpenSslMode mode) : mode_(mode) {}

std::vector<std::string> OpenSslServer::command(const std::string& program, int port) const {
  if (mode_ == OpenSslMode::kPlainText) {
    // Draining the rest of the ClientHello avoids a reset that could
    // overtake the answer.
    return {program, "TCP-LISTEN:" + std::to_string(port) + ",bind=127.0.0.1,reuseaddr,fork",
            "SYSTEM:head -c 1 >/dev/null; cat " + dir_.path() + "/answer.txt; exec cat >/dev/null"};
  }
  std::vector<std::string> argv = {program, "s_server", "-accept", "127.0.0.1:" + std::to_string(port),
                                   "-cert", cert_.certPath, "-key", cert_.keyPath, "-rev"};
  if (mode_ == OpenSslMode::kOldProtocol) {
    // OpenSSL 3 does not negotiate TLS 1.0 above security level 0, so the protocol switch alone
    // would not be enough.
    argv.insert(argv.end(), {"-tls1", "-cipher", "ALL:@SECLEVEL=0"});
  }
  return argv;
}

bool OpenSslServer::start() {
  std::string program = findProgram(mode_ == OpenSslMode::kPlainText ? "socat" : "openssl");
  if (program.empty()) {
    setupError_ = "socat or openssl is not installed (scripts/setup installs them)";
    return false;
  }
  if (mode_ != OpenSslMode::kPlainText && !makeSelfSignedCert(dir_.path(), &cert_, &setupError_)) {
    return false;
  }
  // socat's shell command reads this file anew for each connection, so it has to exist before the
  // port opens. The TLS modes do not use it.
  dir_.writeFile("answer.txt", kPlainTextAnswer);
  return startOnFreePorts(process_, 1, &ports_, [&](const std::vector<int>& ports) {
    return process_.start(command(program, ports[0]), dir_.path() + "/server.log");
  });
}

void OpenSslServer::closeWithoutNotify() {
  // s_server has no handler for SIGTERM: it dies without a TLS shutdown.
  process_.stop();
}

}  // namespace testsupport
