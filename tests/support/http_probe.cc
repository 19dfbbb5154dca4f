#include "support/http_probe.h"

#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace testsupport {

int runCurl(const TempDir& scratch, std::vector<std::string> args, std::string* out) {
  args.insert(args.begin(), {"curl", "-sS", "--max-time", "60"});
  std::string path = scratch.path() + "/curl.out";
  int rc = runCommand(args, path);
  *out = readFile(path);
  return rc;
}

std::string exchangeUntilClose(int port, const std::string& request, bool* closed) {
  *closed = false;
  int fd = connectLoopback(port);
  if (fd < 0) return "";
  timeval tv{20, 0};
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string received;
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
    char buf[4096];
    ssize_t n;
    while ((n = recv(fd, buf, sizeof buf, 0)) > 0) received.append(buf, static_cast<size_t>(n));
    *closed = n == 0;
  }
  close(fd);
  return received;
}

}  // namespace testsupport
