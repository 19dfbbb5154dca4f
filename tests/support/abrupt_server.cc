#include "support/abrupt_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

namespace testsupport {

AbruptServer::AbruptServer(AbruptMode mode) : mode_(mode) {}

AbruptServer::~AbruptServer() {
  if (thread_.joinable()) {
    char b = 0;
    ssize_t ignored = write(stopPipe_[1], &b, 1);
    (void)ignored;
    thread_.join();
  }
  for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool AbruptServer::start() {
  if (thread_.joinable() || pipe(stopPipe_) != 0) return false;
  // Bound to port 0 and kept open: no other test can take the port.
  listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      listen(listenFd_, 16) != 0 ||
      getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    return false;
  }
  port_ = ntohs(a.sin_port);
  thread_ = std::thread(&AbruptServer::run, this);
  return true;
}

void AbruptServer::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (mode_ == AbruptMode::kReset) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    accepted_.fetch_add(1);  // counted before the peer can see the end
    close(fd);
  }
}

}  // namespace testsupport
