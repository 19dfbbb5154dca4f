/*
 * Accepts connections on one thread and ends or holds each according to the mode. start() makes
 * the stop pipe and the listening socket before the thread that polls both. The destructor writes
 * to the pipe, joins the thread and only then closes the descriptors.
 */
#include "support/abrupt_server.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <initializer_list>

#include "support/peer_process.h"

namespace testsupport {

AbruptServer::AbruptServer(AbruptMode mode) : mode_(mode) {}

AbruptServer::~AbruptServer() {
  if (thread_.joinable()) {
    char b = 0;
    ssize_t ignored = write(stopPipe_[1], &b, 1);
    (void)ignored;
    thread_.join();
  }
  // Must follow the join: run() appends to held_ without a lock.
  for (int fd : held_) close(fd);
  for (int fd : {listenFd_, stopPipe_[0], stopPipe_[1]}) {
    if (fd >= 0) close(fd);
  }
}

bool AbruptServer::start() {
  if (thread_.joinable() || pipe(stopPipe_) != 0) return false;
  listenFd_ = listenLoopback(16, &port_);
  if (listenFd_ < 0) return false;
  thread_ = std::thread(&AbruptServer::run, this);
  return true;
}

void AbruptServer::run() {
  for (;;) {
    pollfd fds[2] = {{listenFd_, POLLIN, 0}, {stopPipe_[0], POLLIN, 0}};
    if (poll(fds, 2, -1) < 0) continue;
    // Stopping goes first, so waiting connections do not delay the destructor.
    if (fds[1].revents) return;
    if (!(fds[0].revents & POLLIN)) continue;
    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    if (mode_ == AbruptMode::kSilent) {
      held_.push_back(fd);
      accepted_.fetch_add(1);
      continue;
    }
    if (mode_ == AbruptMode::kReset) {
      linger l{1, 0};
      setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    }
    accepted_.fetch_add(1);  // counted before the peer can see the end
    close(fd);
  }
}

}  // namespace testsupport
